/*
 * Both commands map the file, run parseMp4 over the mapping, and turn a failure into a line on
 * stderr and kExitBadInput. They differ in order: runInfo prints what was parsed before it reports
 * a malformed file, while runMeta stops at the error and prints no lines.
 */
#include "mp4rec/rec_show.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "es/mapped_file.h"
#include "mp4rec/meta_file.h"
#include "mp4rec/mp4_info.h"
#include "mp4rec/rec_record.h"

namespace mp4rec {

namespace {

void fail(const std::string& path, const std::string& message) {
  std::fprintf(stderr, "mp4rec: %s: %s\n", path.c_str(), message.c_str());
}

void failAt(const std::string& path, const Mp4Info& parsed) {
  fail(path, "byte " + std::to_string(parsed.errorOffset) + ": " + parsed.error);
}

}  // namespace

int runInfo(const std::string& path, bool json) {
  MappedFile file(path);
  if (!file.ok()) {
    fail(path, file.error());
    return kExitBadInput;
  }
  const Mp4Info parsed = parseMp4(file.data());
  if (json)
    std::fputs(formatInfoJson(parsed).c_str(), stdout);
  else
    std::printf("%s: %llu bytes\n%s", path.c_str(), static_cast<unsigned long long>(file.size()),
                formatInfo(parsed).c_str());
  // Checked after the output, so a malformed file still shows what the parser gathered, and the
  // exit status tells the two cases apart.
  if (parsed.malformed) {
    failAt(path, parsed);
    return kExitBadInput;
  }
  return kExitOk;
}

int runMeta(const std::string& path) {
  MappedFile file(path);
  if (!file.ok()) {
    fail(path, file.error());
    return kExitBadInput;
  }
  const Mp4Info parsed = parseMp4(file.data());
  if (parsed.malformed) {
    failAt(path, parsed);
    return kExitBadInput;
  }
  // A recording without the box is no error: nothing is printed and the status is kExitOk. An
  // empty payload ends the same way below, since all_of is true for an empty range.
  if (!parsed.hasMeta) return kExitOk;
  const Bytes payload = file.data().subspan(parsed.metaOffset, parsed.metaSize);
  // A recording without lines holds the component's neutral record of zero bytes.
  if (std::all_of(payload.begin(), payload.end(), [](uint8_t b) { return b == 0; })) return kExitOk;
  std::vector<MetaLine> lines;
  // The lines were stored in order of their times; a payload that does not
  // read as such lines is not the recorder's.
  if (std::string e = parseMetaFile({reinterpret_cast<const char*>(payload.data()), payload.size()}, lines);
      !e.empty()) {
    fail(path, "byte " + std::to_string(parsed.metaOffset) + ": the \"meta\" box holds no telemetry lines (" + e + ")");
    return kExitBadInput;
  }
  // One line for each entry, with time and text separated by a tab.
  for (const MetaLine& line : lines) std::printf("%lld\t%s\n", static_cast<long long>(line.ms), line.text.c_str());
  return kExitOk;
}

}  // namespace mp4rec
