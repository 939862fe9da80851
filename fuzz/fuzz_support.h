// Shared pieces of the fuzz targets: a callback set over files kept in
// memory with a counting allocator, an instance whose output stream writes
// into memory (for the box writers), and a check that stops the run.
#ifndef MP4MUX_FUZZ_FUZZ_SUPPORT_H
#define MP4MUX_FUZZ_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/mp4mux.h"
#include "engine/mux_inst.h"

namespace fuzz {

using Bytes = std::vector<uint8_t>;

// Prints the reason and aborts, so that libFuzzer keeps the input.
[[noreturn]] void fail(const char* pszWhat, const std::string& sDetail = {});
inline void require(bool bCond, const char* pszWhat, const std::string& sDetail = {}) {
  if (!bCond) fail(pszWhat, sDetail);
}

// Files live in memory under their names until removed; opening for
// writing starts a file afresh, "r" modes open what is there.
void memReset();
void memPut(const std::string& sName, const Bytes& data);
const Bytes* memFile(const std::string& sName);
std::vector<std::string> memNames();
size_t memOpenHandles();
size_t memLiveBlocks();

// With MP4MUX_KEEP_OUTPUTS naming a directory, writes what a target made of
// an input to DIR/fuzz_<target>/<hash of the input>, so that the outputs of
// two builds over the same corpus can be compared (scripts/golden).
void keepOutput(const char* pszTarget, std::span<const uint8_t> input, const Bytes& output);
// The same for a box writer: its result, its error text and the bytes.
void keepWriterOutput(const char* pszTarget, std::span<const uint8_t> input, int32_t s32Ret, const MuxInst* pstInst,
                      const Bytes& output);

MemCallbacks memCallbacks();
FileCallbacks memFileCallbacks(bool bWith64 = true);
MuxCreateParam memCreateParam(bool bWith64 = true);

// An instance with only its output stream set up, over a memory file.
class WriterInst {
 public:
  explicit WriterInst(uint32_t u32CacheSize = 4096);
  ~WriterInst();
  WriterInst(const WriterInst&) = delete;
  WriterInst& operator=(const WriterInst&) = delete;
  MuxInst* get() { return m_pInst.get(); }
  // Flushes the stream and returns what the file holds.
  Bytes written();

 private:
  std::unique_ptr<MuxInst> m_pInst;
  void* m_pvFile = nullptr;
};

}  // namespace fuzz

#endif
