// Callback tables for the stream tests: an in-memory file store that counts
// every call and fails on demand, and plain stdio files in a temp dir.
#ifndef MP4MUX_TESTS_BITSTREAM_BS_TEST_IO_H
#define MP4MUX_TESTS_BITSTREAM_BS_TEST_IO_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bitstream/bs_types.h"
#include "support/temp_dir.h"
#include "support/test_callbacks.h"

namespace bstest {

struct CallCounts {
  int open = 0;
  int read = 0;
  int seek = 0;
  int tell = 0;
  int close = 0;
  int write = 0;
  int remove = 0;
  int total() const { return open + read + seek + tell + close + write + remove; }
};

struct OpenCall {
  std::string path;
  std::string mode;
};

// How the fake write slot misbehaves once its budget of good calls is used.
enum class WriteFault { None, Zero, Short };

struct FakeHandle;

struct FakeFs {
  std::vector<FakeHandle*> handles;  // every handle handed out, freed by FakeIo
  std::map<std::string, std::vector<uint8_t>> files;
  CallCounts calls;
  std::vector<OpenCall> opens;
  std::vector<std::string> removed;
  std::vector<size_t> writeSizes;
  bool failOpen = false;
  int32_t seekResult = 0;  // returned instead of seeking when non-zero
  int32_t seekErrno = 0;   // errno such a seek leaves
  bool failTell = false;
  bool failClose = false;
  WriteFault writeFault = WriteFault::None;
  int goodWrites = 0;  // write calls that still succeed before the fault
  int allocs = 0;
  int frees = 0;
  bool failAlloc = false;
  bool failRealloc = false;
};

struct FakeHandle {
  FakeFs* fs;
  std::string path;
  int64_t pos;
};

// The fake slots find their store through this pointer; FakeIo sets it.
extern FakeFs* g_fakeFs;

// Owns a store, a callback block over it and a last-error record.
class FakeIo {
 public:
  FakeIo();
  ~FakeIo();
  FakeIo(const FakeIo&) = delete;
  FakeIo& operator=(const FakeIo&) = delete;

  // Use only the 32-bit seek and tell slots.
  void use32BitSlots();
  // An already open handle, as the caller of the output stream gives it.
  FakeHandle* openHandle(const std::string& path, int64_t pos = 0);
  const std::vector<uint8_t>& file(const std::string& path) { return fs.files[path]; }
  bool exists(const std::string& path) const { return fs.files.count(path) != 0; }

  FakeFs fs;
  BsCallbacks callbacks{};
  LastError error{};
};

// Memory callbacks over the C heap (no counting).
MemCallbacks heapMemCallbacks();
// stdio file callbacks with the 64-bit slots.
FileCallbacks stdioFileCallbacks();

using TempDir = mp4mux_test::TempDir;

using mp4mux_test::fileExists;
using mp4mux_test::readFile;
std::vector<uint8_t> pattern(size_t n);
std::string errorText(const LastError& err);

}  // namespace bstest

#endif
