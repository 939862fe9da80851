/*
 * Routes the memory and file callbacks of MP4MUX into a test's own directory and drives one
 * instance at a time through Recorder. Files land on disk below g_dir, except the one named by
 * g_sparse, for which only a head and a tail window of the written bytes stay in memory. The
 * callbacks find both through globals, so fileCallbacks or sparseCallbacks must run before
 * anything is opened, and a later call redirects instances that already exist. After recording,
 * byteAt, be32 and be64 read back the kept bytes.
 */
#include "engine/trailer/trailer_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace trailer_test {
namespace {

// The callback tables carry no context: the directory and the sparse file
// of the running test live here.
std::string g_dir;
// Not owned: the test's SparseFile must outlive the writes to it. Null sends each open to disk.
SparseFile* g_sparse = nullptr;
// The handle the open callback gives out for the sparse file.
struct SparseHandle {
  uint64_t u64Pos = 0;
} g_sparseHandle;

// A path that already starts with g_dir is returned as is, so placing twice is harmless. With
// g_dir "/tmp/t", both "a.mp4" and "/a.mp4" become "/tmp/t/a.mp4". The path must not be empty,
// because front() reads its first character.
std::string placed(const char* pszPath) {
  const std::string path(pszPath);
  if (path.rfind(g_dir, 0) == 0) return path;
  return g_dir + (path.front() == '/' ? "" : "/") + path;
}

bool isSparse(void* pvFile) { return pvFile == &g_sparseHandle; }

// Asks for at least one byte, since calloc may return null for size zero, which would look like a
// failed allocation.
void* memAlloc(size_t size) { return calloc(1, size == 0 ? 1 : size); }
void memFree(void* pv) { free(pv); }
int memCompare(const void* a, const void* b, size_t n) { return memcmp(a, b, n); }
void* memCopy(void* d, const void* s, size_t n) { return memmove(d, s, n); }
void* memMove(void* d, const void* s, size_t n) { return memmove(d, s, n); }
void* memFill(void* d, int c, size_t n) { return memset(d, c, n); }
void* memRealloc(void* pv, size_t size) { return realloc(pv, size); }

void* fileOpen(const char* pszPath, const char* pszMode, uint32_t) {
  // Compares the path as passed in, before placed() adds the directory.
  if (g_sparse != nullptr && g_sparse->name == pszPath) {
    g_sparseHandle.u64Pos = 0;
    return &g_sparseHandle;
  }
  return fopen64(placed(pszPath).c_str(), pszMode);
}

size_t fileRead(void* pvBuf, size_t size, size_t count, void* pvFile) {
  if (isSparse(pvFile)) return 0;
  return fread(pvBuf, size, count, static_cast<FILE*>(pvFile));
}

int32_t fileSeek64(void* pvFile, int64_t s64Offset, int32_t s32Origin) {
  if (isSparse(pvFile)) {
    if (s32Origin != SEEK_SET || s64Offset < 0) return -1;
    g_sparseHandle.u64Pos = static_cast<uint64_t>(s64Offset);
    return 0;
  }
  return fseeko64(static_cast<FILE*>(pvFile), s64Offset, s32Origin);
}

int32_t fileSeek(void* pvFile, int32_t s32Offset, int32_t s32Origin) {
  return fileSeek64(pvFile, s32Offset, s32Origin);
}

int64_t fileTell64(void* pvFile) {
  if (isSparse(pvFile)) return static_cast<int64_t>(g_sparseHandle.u64Pos);
  return ftello64(static_cast<FILE*>(pvFile));
}

int32_t fileTell(void* pvFile) { return static_cast<int32_t>(fileTell64(pvFile)); }

int32_t fileClose(void* pvFile) {
  if (isSparse(pvFile)) return 0;
  return fclose(static_cast<FILE*>(pvFile));
}

int32_t fileEof(void* pvFile) {
  if (isSparse(pvFile)) return 0;
  return feof(static_cast<FILE*>(pvFile));
}

int32_t fileFlush(void* pvFile) {
  if (isSparse(pvFile)) return 0;
  return fflush(static_cast<FILE*>(pvFile));
}

// Clips the write to the window [u64StoreFrom, u64StoreTo) and stores the overlap relative to the
// window's start. For a window of 0 to 100, 50 bytes written at 80 keep 20 bytes at offset 80. The
// store only grows, so rewriting a header replaces bytes in place, and skipped gaps read as zero.
void keepRange(std::vector<uint8_t>& store, uint64_t u64StoreFrom, uint64_t u64StoreTo, uint64_t u64Pos,
               const uint8_t* pbyData, uint64_t n) {
  const uint64_t from = std::max(u64Pos, u64StoreFrom);
  const uint64_t to = std::min(u64Pos + n, u64StoreTo);
  if (from >= to) return;
  if (store.size() < to - u64StoreFrom) store.resize(to - u64StoreFrom);
  memcpy(store.data() + (from - u64StoreFrom), pbyData + (from - u64Pos), to - from);
}

size_t fileWrite(const void* pvBuf, size_t size, size_t count, void* pvFile) {
  if (!isSparse(pvFile)) return fwrite(pvBuf, size, count, static_cast<FILE*>(pvFile));
  const uint64_t n = static_cast<uint64_t>(size) * count;
  const uint64_t u64Pos = g_sparseHandle.u64Pos;
  // A failing write stores nothing and leaves the position alone. With u64FailFrom at 1000, 100
  // bytes at 900 succeed, but at 901 they fail.
  if (u64Pos + n > g_sparse->u64FailFrom) return 0;
  const auto* pbyData = static_cast<const uint8_t*>(pvBuf);
  keepRange(g_sparse->head, 0, g_sparse->u64HeadSize, u64Pos, pbyData, n);
  keepRange(g_sparse->tail, g_sparse->u64TailFrom, UINT64_MAX, u64Pos, pbyData, n);
  g_sparseHandle.u64Pos += n;
  // Rewritten bytes count again here, while u64Size keeps the furthest end reached.
  g_sparse->u64Written += n;
  g_sparse->u64Size = std::max(g_sparse->u64Size, g_sparseHandle.u64Pos);
  return count;
}

int32_t fileRemove(const char* pszPath) { return remove(placed(pszPath).c_str()); }

}  // namespace

// Throws for a byte outside both windows, so a test can't mistake a dropped byte for a zero.
uint64_t SparseFile::byteAt(uint64_t u64Pos) const {
  if (u64Pos < head.size()) return head[u64Pos];
  if (u64Pos >= u64TailFrom && u64Pos - u64TailFrom < tail.size()) return tail[u64Pos - u64TailFrom];
  throw std::runtime_error("byte not kept: " + std::to_string(u64Pos));
}

// Most significant byte first: 00 00 01 02 gives 258.
uint32_t SparseFile::be32(uint64_t u64Pos) const {
  uint32_t v = 0;
  for (uint64_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint32_t>(byteAt(u64Pos + i));
  return v;
}

uint64_t SparseFile::be64(uint64_t u64Pos) const {
  return (static_cast<uint64_t>(be32(u64Pos)) << 32) | be32(u64Pos + 4);
}

MuxCreateParam fileCallbacks(const std::string& dir) {
  g_dir = dir;
  g_sparse = nullptr;
  MuxCreateParam create{};
  create.stMemCb = {memAlloc, memFree, memCompare, memCopy, memMove, memFill, memRealloc, {}};
  create.stFileCb = {fileOpen,  fileRead,   fileSeek,   fileTell,   fileClose, fileEof, fileFlush,
                     fileWrite, fileRemove, fileSeek64, fileTell64, nullptr,   nullptr};
  return create;
}

MuxCreateParam sparseCallbacks(const std::string& dir, SparseFile* pstSparse) {
  MuxCreateParam create = fileCallbacks(dir);
  // Must follow fileCallbacks, which resets g_sparse to null.
  g_sparse = pstSparse;
  return create;
}

Recorder::Recorder(const MuxCreateParam& create) {
  MuxCreateParam copy = create;
  if (MP4MUX(MP4MUXOP_CREATE_INSTANCE, nullptr, &copy, &m_handle) != 0) throw std::runtime_error("create failed");
}

Recorder::~Recorder() { destroy(); }

int32_t Recorder::open(MuxOpenParam& open) { return MP4MUX(MP4MUXOP_OPEN, m_handle, &open, nullptr); }

int32_t Recorder::put(MuxFrame& frame) {
  uint64_t u64Estimate = 0;
  return MP4MUX(MP4M_PUT_ONE_FRAME, m_handle, &frame, &u64Estimate);
}

int32_t Recorder::putPrivate(PrivBoxTable& data) {
  uint64_t u64Estimate = 0;
  return MP4MUX(MP4M_PUT_PRIVATE_DATA, m_handle, &data, &u64Estimate);
}

int32_t Recorder::finish(uint32_t u32EndTime) {
  MuxFinishParam finish{};
  finish.u32EndTime = u32EndTime;
  return MP4MUX(MP4M_FINISH_SOURCE, m_handle, &finish, nullptr);
}

void Recorder::destroy() {
  if (m_handle != nullptr) MP4MUX(MP4MUXOP_DESTROY_INSTANCE, m_handle, nullptr, nullptr);
  // Clearing the handle lets a test destroy early without the destructor doing it twice.
  m_handle = nullptr;
}

MuxErrorInfo Recorder::lastError() {
  MuxErrorInfo info{};
  MP4MUX(MP4MUXOP_GET_LAST_ERROR, m_handle, nullptr, &info);
  return info;
}

MuxOpenParam openParam(const std::string& path, uint32_t u32Options, uint32_t u32CacheSize) {
  // Static because pszFileName points into it; the next openParam call overwrites the path, so
  // open each recording before preparing another.
  static std::string s_path;
  s_path = path;
  MuxOpenParam open{};
  open.pszFileName = s_path.c_str();
  open.u32Options = u32Options;
  open.u32CacheSize = u32CacheSize;
  const uint32_t au32Time[7] = {2024, 2, 14, 4, 10, 30, 5};
  std::copy(std::begin(au32Time), std::end(au32Time), std::begin(open.au32Time));
  return open;
}

}  // namespace trailer_test
