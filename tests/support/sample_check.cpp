/*
 * Checks recordings at the level of single samples. samples combines the chunk, size and sync
 * tables of a track into file positions, sampleUnits splits the bytes at such a position into NAL
 * units, and checkVideoSamples runs both over the video tracks and gathers the problems as text.
 * finishedPrefixProblems works differently: it compares the tables and sample bytes of a file with
 * a reference recording, then may hand the file to ffprobe and ffmpeg. Problems are returned as
 * text, while tables or samples that cannot be read can also throw from the parser.
 */
#include "support/sample_check.h"

#include <algorithm>

#include "support/media_check.h"
#include "support/test_callbacks.h"

namespace mp4 {
namespace {

constexpr uint32_t kLengthSize = 4;
constexpr uint64_t kFullBoxAndCount = 8;
constexpr uint32_t kAvcIdr = 5;
// The H.265 range reserved for random access pictures: BLA, IDR and CRA types, with 22 and 23
// reserved.
constexpr uint32_t kHevcIrapFirst = 16;
constexpr uint32_t kHevcIrapLast = 23;

// H.264 keeps the type in the low 5 bits, H.265 in the 6 bits above the lowest: 0x65 gives 5, and
// 0x26 gives 19.
uint32_t unitType(uint8_t byHeader, bool bHevc) { return bHevc ? (byHeader >> 1) & 0x3Fu : byHeader & 0x1Fu; }

bool holdsRandomAccess(const std::vector<uint32_t>& types, bool bHevc) {
  return std::any_of(types.begin(), types.end(),
                     [bHevc](uint32_t t) { return bHevc ? t >= kHevcIrapFirst && t <= kHevcIrapLast : t == kAvcIdr; });
}

// The sample entry type of an stbl whose entry is a video format the check
// knows, else the empty text.
std::string videoEntry(const Box& stbl) {
  const Box* stsd = find(stbl.children, "stsd");
  if (stsd == nullptr || stsd->children.empty()) return {};
  const std::string& type = stsd->children.front().type;
  return type == "avc1" || type == "avc3" || type == "hvc1" || type == "hev1" ? type : std::string();
}

}  // namespace

std::vector<Sample> samples(std::span<const uint8_t> file, const Box& stbl) {
  const Box* chunks = find(stbl.children, "stco");
  if (chunks == nullptr) chunks = &get(stbl.children, "co64");
  const std::vector<uint64_t> offsets = entries(file, *chunks);
  const std::vector<uint64_t> sizes = entries(file, get(stbl.children, "stsz"));
  const Box& stsc = get(stbl.children, "stsc");
  const uint32_t u32Runs = be32(file, stsc.payload() + 4);
  std::vector<Sample> out;
  size_t next = 0;
  for (uint32_t r = 0; r < u32Runs; ++r) {
    // A run takes 12 bytes: first chunk, samples per chunk, description index. Chunks are numbered
    // from 1, hence the - 1.
    const uint64_t u64Entry = stsc.payload() + kFullBoxAndCount + r * 12ull;
    const uint32_t u32First = be32(file, u64Entry) - 1;
    const uint32_t u32PerChunk = be32(file, u64Entry + 4);
    // A run lasts until the next one's first chunk, the last run to the end of the chunk table.
    // With 4 chunks, runs (1, 3) and (3, 1) give 3, 3, 1 and 1 samples.
    const uint32_t u32End = r + 1 < u32Runs ? be32(file, u64Entry + 12) - 1 : static_cast<uint32_t>(offsets.size());
    for (uint32_t c = u32First; c < u32End && c < offsets.size(); ++c) {
      uint64_t u64At = offsets[c];
      // Samples of a chunk lie back to back, so each offset is the previous one plus its size.
      // next runs on across chunks, since stsz numbers the samples of the whole track.
      for (uint32_t k = 0; k < u32PerChunk && next < sizes.size(); ++k, ++next) {
        out.push_back({u64At, static_cast<uint32_t>(sizes[next]), false});
        u64At += sizes[next];
      }
    }
  }
  if (const Box* stss = find(stbl.children, "stss")) {
    for (uint64_t n : entries(file, *stss)) {
      // stss counts samples from 1. Numbers outside the track are ignored.
      if (n >= 1 && n <= out.size()) out[n - 1].bSync = true;
    }
  } else {
    for (Sample& s : out) s.bSync = true;
  }
  return out;
}

SampleUnits sampleUnits(std::span<const uint8_t> file, const Sample& sample, bool bHevc) {
  SampleUnits result;
  const std::vector<uint8_t> data = bytes(file, sample.u64Offset, sample.u32Size);
  size_t pos = 0;
  while (pos < data.size()) {
    // pos never exceeds the data size, so the subtraction cannot wrap, here or in the length check
    // below.
    if (data.size() - pos < kLengthSize) {
      result.sProblem = "a length field runs past the sample";
      return result;
    }
    const uint32_t u32Length = be32(data, pos);
    pos += kLengthSize;
    // Also guarantees that the header byte read for unitType exists.
    if (u32Length == 0) {
      result.sProblem = "an empty NAL unit";
      return result;
    }
    if (u32Length > data.size() - pos) {
      result.sProblem = "a NAL unit of " + std::to_string(u32Length) + " bytes runs past the sample";
      return result;
    }
    const auto first = data.begin() + static_cast<std::ptrdiff_t>(pos);
    const auto last = first + u32Length;
    for (auto it = first; it + 2 < last; ++it) {
      // Takes 00 00 00 and 00 00 01 alike; an escaped 00 00 03 passes. The reported position
      // counts from the start of the sample, length fields included.
      if (it[0] == 0 && it[1] == 0 && it[2] <= 1) {
        result.sProblem = "start code inside a NAL unit at byte " + std::to_string(it - data.begin());
        return result;
      }
    }
    result.types.push_back(unitType(*first, bHevc));
    pos += u32Length;
  }
  return result;
}

std::string checkVideoSamples(std::span<const uint8_t> file) {
  std::string problems;
  bool bAnyVideo = false;
  const std::vector<Box> boxes = parseFile(file);
  for (const Box* stbl : findAll(boxes, "stbl")) {
    const std::string entry = videoEntry(*stbl);
    if (entry.empty()) continue;
    bAnyVideo = true;
    const bool bHevc = entry[0] == 'h';
    const std::vector<Sample> all = samples(file, *stbl);
    for (size_t i = 0; i < all.size(); ++i) {
      const SampleUnits units = sampleUnits(file, all[i], bHevc);
      const std::string where = entry + " sample " + std::to_string(i + 1) + ": ";
      if (!units.sProblem.empty()) {
        problems += where + units.sProblem + "\n";
      } else if (units.types.empty()) {
        // A sample of size 0 ends up here: sampleUnits finds neither a unit nor a problem in it.
        problems += where + "no NAL unit\n";
      } else if (all[i].bSync && !holdsRandomAccess(units.types, bHevc)) {
        problems += where + "sync sample without an " + (bHevc ? "IRAP" : "IDR") + " picture\n";
      }
    }
  }
  return bAnyVideo ? problems : "no video track\n";
}

std::string finishedPrefixProblems(const std::string& sPath, std::span<const uint8_t> reference,
                                   std::vector<size_t>* pKept, bool bWithTools) {
  const std::vector<uint8_t> file = mp4mux_test::readFile(sPath);
  std::vector<Box> boxes, refBoxes;
  try {
    boxes = parseFile(file);
    refBoxes = parseFile(reference);
  } catch (const std::exception& e) {
    return std::string("the file does not parse: ") + e.what();
  }
  if (find(boxes, "moov") == nullptr) return "the file has no moov";
  const auto sizes = findAll(boxes, "stsz");
  const auto refSizes = findAll(refBoxes, "stsz");
  // One kind of offset table is used for the whole file. If tracks mix stco and co64, the count
  // comparison below fails.
  const auto offsets = findAll(boxes, "stco").empty() ? findAll(boxes, "co64") : findAll(boxes, "stco");
  const auto refOffsets = findAll(refBoxes, "stco").empty() ? findAll(refBoxes, "co64") : findAll(refBoxes, "stco");
  if (sizes.size() != refSizes.size() || offsets.size() != sizes.size()) return "the tracks differ";
  if (pKept != nullptr) pKept->clear();
  for (size_t t = 0; t < sizes.size(); ++t) {
    const std::vector<uint64_t> size = entries(file, *sizes[t]);
    const std::vector<uint64_t> refSize = entries(reference, *refSizes[t]);
    const std::vector<uint64_t> offset = entries(file, *offsets[t]);
    const std::vector<uint64_t> refOffset = entries(reference, *refOffsets[t]);
    // Stored before the track is compared, so after a failure the list ends with the track that
    // failed.
    if (pKept != nullptr) pKept->push_back(size.size());
    // One offset per sample is required, that is one sample per chunk; only then is offset[i] the
    // place of sample i. The reference must be laid out the same way.
    if (size.size() > refSize.size() || offset.size() != size.size())
      return "track " + std::to_string(t) + " has samples the recording did not";
    // Runs over the samples of the file only, so a track that stops early passes, even with none.
    for (size_t i = 0; i < size.size(); ++i) {
      if (size[i] != refSize[i] || offset[i] != refOffset[i]) {
        return "track " + std::to_string(t) + " sample " + std::to_string(i) + " is not the recorded one";
      }
      // The bounds test must come first, as the comparison reads the file at these offsets.
      if (offset[i] + size[i] > file.size() ||
          !std::equal(file.begin() + offset[i], file.begin() + offset[i] + size[i], reference.begin() + refOffset[i])) {
        return "track " + std::to_string(t) + " sample " + std::to_string(i) + " holds other bytes";
      }
    }
  }
  if (!bWithTools) return {};
  const std::string probe = mp4mux_test::runCommand("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " +
                                                    mp4mux_test::shellQuote(sPath) + " 2>&1")
                                .sOutput;
  // Needs a reported video stream, so output without one fails too. "rror" matches both "Error"
  // and "error", which 2>&1 brings into the text.
  if (probe.find("video") == std::string::npos || probe.find("rror") != std::string::npos) {
    return "ffprobe: " + probe;
  }
  // A file the medium took no frame of has nothing to decode.
  const bool bAnySample =
      std::any_of(sizes.begin(), sizes.end(), [&](const Box* b) { return !entries(file, *b).empty(); });
  const std::string decode = bAnySample ? mp4mux_test::decodeErrors(sPath).sOutput : std::string();
  if (!decode.empty()) return "ffmpeg: " + decode;
  return {};
}

}  // namespace mp4
