// Running the recorder command and the ffmpeg tools from tests.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace clitest {

using mp4mux_test::TempDir;

struct Result {
  int status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs a shell command line in dir.
Result run(const std::string& command, const std::string& dir);
std::string quote(const std::string& text);

// bin/mp4rec, or its sanitized build.
std::string recBin();
std::string recAsanBin();
std::string fixture(const std::string& name);

using Fields = std::map<std::string, std::string>;
// ffprobe's stream entries (with counted frames), in stream order.
std::vector<Fields> probeStreams(const std::string& path);
// Flags ("K_", "__") of each packet of the stream with that index.
std::vector<std::string> packetFlags(const std::string& path, int stream);
// What `ffmpeg -v error -i F -f null -` prints.
std::string decodeErrors(const std::string& path);

std::vector<uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<uint8_t>& data);
std::vector<std::string> listDir(const std::string& dir);

}  // namespace clitest
