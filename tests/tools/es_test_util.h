// Helpers shared by the elementary-stream reader tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "es/annexb_splitter.h"
#include "es/byte_source.h"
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

// Where the 00 00 01 of the start code at pos is: ffmpeg's parsers do not
// agree on whether the zero_byte of a 4-byte start code opens a packet.
uint64_t codeAt(const std::vector<uint8_t>& bytes, uint64_t pos);

// What one reader delivered from a whole input.
struct Unit {
  uint64_t offset = 0;
  uint64_t size = 0;
  bool sync = false;
  bool bFrame = false;
  uint64_t digest = 0;  // of the bytes delivered
  bool operator==(const Unit&) const = default;
};

struct Outcome {
  std::vector<Unit> units;
  std::optional<EsError> error;
  std::optional<EsError> warning;
};

// Runs the reader of kind over bytes to the end or the first error; with a
// read size, the reader reads the bytes as it would read a file, in pieces
// of that size through its window.
Outcome readAll(EsKind kind, Bytes bytes, uint64_t readSize = 0);
// The same with the bytes written into a pipe by a thread of their own, in
// pieces of writeSize, and read from the pipe as from standard input.
Outcome readAllFromPipe(EsKind kind, Bytes bytes, uint64_t readSize, size_t writeSize);
// The same delivery: units, bytes, error and warning.
void expectSameOutcome(const Outcome& got, const Outcome& expected);

// Bytes served only through reads, the way a file is, that fail from
// failAt on: every read that reaches that far is refused.
class FailingSource final : public ByteSource {
 public:
  FailingSource(Bytes data, uint64_t failAt) : data_(data), failAt_(failAt) {}
  uint64_t size() const override { return data_.size(); }
  bool read(uint64_t offset, uint8_t* out, size_t length) const override {
    return offset + length <= failAt_ && MemorySource(data_).read(offset, out, length);
  }

 private:
  Bytes data_;
  uint64_t failAt_;
};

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
