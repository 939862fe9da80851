// Helpers of the trailer tests: a temporary directory, callback sets for
// real files and for a sparse file that keeps only its first and last
// bytes, a thin recorder around MP4MUX, and ffprobe/ffmpeg checks.
#ifndef MP4MUX_TESTS_ENGINE_TRAILER_SUPPORT_H
#define MP4MUX_TESTS_ENGINE_TRAILER_SUPPORT_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/mp4mux.h"
#include "engine/mux_inst.h"

namespace trailer_test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return m_path; }
  std::string file(const std::string& name) const { return m_path + "/" + name; }
  // Names of the files the directory holds.
  std::vector<std::string> list() const;
  static std::vector<std::string> list_of(const std::string& dir);

 private:
  std::string m_path;
};

// File callbacks on real files; names that are not inside dir (the spill
// files' "/v_stco_1_x.mp4.tmp" and the like) are placed inside it.
MuxCreateParam file_callbacks(const std::string& dir);

// What the sparse output file received: bytes below u64HeadSize and from
// u64TailFrom on are kept, the rest is only counted.
struct SparseFile {
  std::string name;
  uint64_t u64HeadSize = 1 << 16;
  uint64_t u64TailFrom = UINT64_MAX;
  std::vector<uint8_t> head;
  std::vector<uint8_t> tail;
  uint64_t u64Size = 0;       // furthest position written
  uint64_t u64Written = 0;    // bytes handed to write
  uint64_t u64FailFrom = UINT64_MAX;  // writes reaching this position fail
  uint64_t byteAt(uint64_t u64Pos) const;  // from head or tail
  uint32_t be32(uint64_t u64Pos) const;
  uint64_t be64(uint64_t u64Pos) const;
};

// Like file_callbacks, but the file named sparse.name is a SparseFile.
MuxCreateParam sparse_callbacks(const std::string& dir, SparseFile* pstSparse);

// One recording through the operation entry.
class Recorder {
 public:
  explicit Recorder(const MuxCreateParam& create);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  int32_t open(MuxOpenParam& open);
  int32_t put(MuxFrame& frame);
  int32_t put_private(PrivBoxTable& data);
  int32_t finish(uint32_t u32EndTime = 0);
  void destroy();
  MuxInst* inst() const { return static_cast<MuxInst*>(m_handle); }
  MuxErrorInfo last_error();

 private:
  MP4MUX_HANDLE m_handle = nullptr;
};

// An open record with the fixed creation time used by every test.
MuxOpenParam open_param(const std::string& path, uint32_t u32Options, uint32_t u32CacheSize);

std::string run_command(const std::string& command);
// ffprobe's stream properties, one map per stream, in stream order.
std::vector<std::map<std::string, std::string>> probe_streams(const std::string& path);
// Whatever ffmpeg prints at -v error while decoding the whole file.
std::string decode_errors(const std::string& path);

}  // namespace trailer_test

#endif
