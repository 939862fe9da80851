// Helpers shared by the elementary-stream reader tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "es/annexb_splitter.h"
#include "es/es_detect.h"
#include "es/es_types.h"
#include "support/temp_dir.h"

namespace mp4rec::test {

std::string fixturePath(const std::string& name);
std::vector<uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
// Standard output of a shell command; empty if it could not run.
std::string runCommand(const std::string& command);

using TempDir = mp4mux_test::TempDir;

// What one reader delivered from a whole input.
struct Unit {
    uint64_t offset = 0;
    uint64_t size = 0;
    bool sync = false;
    bool bFrame = false;
};

struct Outcome {
    std::vector<Unit> units;
    std::optional<EsError> error;
    std::optional<EsError> warning;
};

// Runs the reader of kind over bytes to the end or the first error.
Outcome readAll(EsKind kind, Bytes bytes);

// Writes RBSP bits and turns them into a NAL unit with start code and
// emulation prevention, for hand-made streams.
class BitWriter {
public:
    BitWriter& u(uint64_t value, unsigned bits);
    BitWriter& ue(uint64_t value);
    BitWriter& se(int64_t value);
    BitWriter& bytes(std::initializer_list<uint8_t> raw);
    // rbsp_trailing_bits, emulation prevention, then the 4-byte start code
    // in front of header.
    std::vector<uint8_t> nal(std::initializer_list<uint8_t> header) const;

private:
    std::vector<bool> bits_;
};

std::vector<uint8_t> concat(const std::vector<std::vector<uint8_t>>& parts);

}  // namespace mp4rec::test
