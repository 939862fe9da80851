/*
 * Runs shell commands for the tests and gathers what they leave behind: exit status, captured
 * output, probed streams and files on disk. The recorder goes through run(), which captures both
 * output streams in files inside the working directory, while the media probes pass through the
 * shared test support helpers. File reads report no errors, so a file that cannot be opened looks
 * like an empty one.
 */
#include "cli_util.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/media_check.h"

namespace clitest {

std::string quote(const std::string& text) { return mp4mux_test::shellQuote(text); }

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

Result run(const std::string& command, const std::string& dir) {
  Result r;
  const std::string outPath = dir + "/.stdout";
  const std::string errPath = dir + "/.stderr";
  // The redirections are opened after the cd, but slurp() opens the same paths from the test's own
  // directory, so dir has to be absolute. The parentheses make them cover a whole list or
  // pipeline.
  const std::string line =
      "cd " + quote(dir) + " && (" + command + ") >" + quote(outPath) + " 2>" + quote(errPath) + " </dev/null";
  const int status = std::system(line.c_str());
  // A failed system() call also lands on -1, as its return value does not read as a normal exit.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = slurp(outPath);
  r.err = slurp(errPath);
  std::remove(outPath.c_str());
  std::remove(errPath.c_str());
  return r;
}

std::string recBin() { return std::string(MP4MUX_BIN_DIR) + "/mp4rec"; }
std::string recAsanBin() { return std::string(MP4MUX_BIN_DIR) + "/mp4rec_asan"; }
std::string fixture(const std::string& name) { return std::string(MP4MUX_TEST_DATA) + "/" + name; }

std::vector<Fields> probeStreams(const std::string& path) {
  mp4mux_test::StreamProbe probe = mp4mux_test::probeStreams(
      path, "codec_type,codec_name,width,height,sample_rate,channels,nb_frames,nb_read_frames,duration");
  // Anything ffprobe complained about comes last, as a stream of its own,
  // so that a count of streams notices it.
  if (!probe.sOther.empty()) probe.streams.push_back({{"error", probe.sOther}});
  return probe.streams;
}

std::vector<std::string> packetFlags(const std::string& path, int stream) {
  // With 2>&1, a complaint from ffprobe becomes extra entries among the flags.
  std::istringstream in(mp4mux_test::runCommand("ffprobe -v error -select_streams " + std::to_string(stream) +
                                                " -show_entries packet=flags -of csv=p=0 " + quote(path) + " 2>&1")
                            .sOutput);
  std::vector<std::string> flags;
  std::string line;
  while (std::getline(in, line)) flags.push_back(line);
  return flags;
}

std::string decodeErrors(const std::string& path) { return mp4mux_test::decodeErrors(path).sOutput; }

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  // With the error code, a directory that cannot be opened gives an empty list instead of an
  // exception.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
    names.push_back(entry.path().filename().string());
  // Directory order is unspecified. Sorted, rec.mp4 precedes rec_002.mp4, since '.' is below '_'.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace clitest
