// Test rig of the configuration-record writers: an instance whose output
// stream writes into memory, allocators that fail on demand or fence each
// block against a no-access page, and bit-level builders of parameter sets.
#ifndef MP4MUX_TESTS_CODEC_CODEC_TEST_UTIL_H
#define MP4MUX_TESTS_CODEC_CODEC_TEST_UTIL_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/mux_inst.h"

namespace codec_test {

using Bytes = std::vector<uint8_t>;

// The bytes the output stream has written, and a write that fails on demand.
struct Sink {
  Bytes data;
  size_t pos = 0;
  int writes = 0;
  int failAtWrite = -1;  // the write callback of this number (from 0) returns 0
};

// Allocation accounting shared by the allocate callbacks of the rig.
struct AllocStats {
  int calls = 0;
  int live = 0;
  int failAtCall = -1;   // this allocation (from 0) fails
  bool guarded = false;  // place each block right before a no-access page
};
AllocStats& allocStats();

class MemInst {
 public:
  // cacheSize 1 makes every byte after the first write the previous one out,
  // so a failing write hits the very field being written.
  explicit MemInst(uint32_t cacheSize = 4096);
  ~MemInst();
  MemInst(const MemInst&) = delete;
  MemInst& operator=(const MemInst&) = delete;

  MuxInst* get() { return inst_.get(); }
  Sink& sink() { return sink_; }
  // Everything written so far, the cache included.
  Bytes written();

 private:
  std::unique_ptr<MuxInst> inst_;
  Sink sink_;
};

// A copy of data in guarded memory: a read past its end faults.
class GuardedBytes {
 public:
  explicit GuardedBytes(const Bytes& data);
  ~GuardedBytes();
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;
  const uint8_t* data() const { return p_; }
  uint32_t size() const { return n_; }

 private:
  uint8_t* p_;
  uint32_t n_;
};

// Most-significant-bit-first writer with Exp-Golomb codes.
class BitWriter {
 public:
  BitWriter& u(uint32_t bits, uint64_t value);
  BitWriter& ue(uint32_t value);
  BitWriter& se(int32_t value);
  // rbsp_stop_one_bit and alignment.
  Bytes rbsp() const;

 private:
  std::vector<bool> bits_;
};

// Emulation prevention, the two-byte HEVC NAL header and a start code.
Bytes escape(const Bytes& rbsp);
Bytes hevcUnit(uint32_t type, const Bytes& rbsp, bool fourByteStartCode = true);
Bytes avcUnit(uint32_t type, const Bytes& body, bool fourByteStartCode = true);
Bytes cat(std::initializer_list<Bytes> parts);
Bytes readFile(const std::string& path);
std::string hex(const Bytes& b);

// Captures what a call prints on standard output.
template <typename F>
std::string captureStdout(F f);

}  // namespace codec_test

#include <gtest/gtest.h>

template <typename F>
std::string codec_test::captureStdout(F f) {
  fflush(stdout);
  testing::internal::CaptureStdout();
  f();
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

#endif
