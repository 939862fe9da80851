// Helpers of the trailer tests: a temporary directory, callback sets for
// real files and for a sparse file that keeps only its first and last
// bytes, and a thin recorder around MP4MUX.
#ifndef MP4MUX_TESTS_ENGINE_TRAILER_SUPPORT_H
#define MP4MUX_TESTS_ENGINE_TRAILER_SUPPORT_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/mp4mux.h"
#include "engine/mux_inst.h"
#include "support/temp_dir.h"

namespace trailer_test {

using TempDir = mp4mux_test::TempDir;

// File callbacks on real files; names that are not inside dir (the spill
// files' "/v_stco_1_x.mp4.tmp" and the like) are placed inside it.
MuxCreateParam fileCallbacks(const std::string& dir);

// What the sparse output file received: bytes below u64HeadSize and from
// u64TailFrom on are kept, the rest is only counted.
struct SparseFile {
  std::string name;
  uint64_t u64HeadSize = 1 << 16;
  uint64_t u64TailFrom = UINT64_MAX;
  std::vector<uint8_t> head;
  std::vector<uint8_t> tail;
  uint64_t u64Size = 0;                    // furthest position written
  uint64_t u64Written = 0;                 // bytes handed to write
  uint64_t u64FailFrom = UINT64_MAX;       // writes reaching this position fail
  uint64_t byteAt(uint64_t u64Pos) const;  // from head or tail
  uint32_t be32(uint64_t u64Pos) const;
  uint64_t be64(uint64_t u64Pos) const;
};

// Like fileCallbacks, but the file named sparse.name is a SparseFile.
MuxCreateParam sparseCallbacks(const std::string& dir, SparseFile* pstSparse);

// One recording through the operation entry.
class Recorder {
 public:
  explicit Recorder(const MuxCreateParam& create);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  int32_t open(MuxOpenParam& open);
  int32_t put(MuxFrame& frame);
  int32_t putPrivate(PrivBoxTable& data);
  int32_t finish(uint32_t u32EndTime = 0);
  void destroy();
  MuxInst* inst() const { return static_cast<MuxInst*>(m_handle); }
  MuxErrorInfo lastError();

 private:
  MP4MUX_HANDLE m_handle = nullptr;
};

// An open record with the fixed creation time used by every test.
MuxOpenParam openParam(const std::string& path, uint32_t u32Options, uint32_t u32CacheSize);

}  // namespace trailer_test

#endif
