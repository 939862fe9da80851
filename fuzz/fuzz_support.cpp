/*
 * Stands in for the C file and heap functions that the muxer calls through its callback tables, so
 * a target runs without touching the disk. Each file is a shared byte vector held under its name,
 * and a handle adds a position and an end-of-file mark to it. The handle and block counts sit
 * beside the files in one static object, where a target reads them after a run to find what was
 * left open or allocated. WriterInst builds an output stream on the same files for testing box
 * writers alone, and the keep functions write results to a real directory when the environment
 * asks for it.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "bitstream/bs_write.h"

namespace fuzz {
namespace {

constexpr const char* kWriterFile = "writer.out";

struct Handle {
  std::shared_ptr<Bytes> pData;
  size_t pos = 0;
  bool bEof = false;
};

// The two counters are kept apart from the name map: memReset empties the map but leaves them as
// they are, so a handle or block left over from one run still counts in the next.
struct Files {
  std::map<std::string, std::shared_ptr<Bytes>> byName;
  size_t openHandles = 0;
  size_t liveBlocks = 0;
};

Files& files() {
  static Files f;
  return f;
}

// A request for zero bytes still yields a block of one byte, so null means failure here and each
// non-null result counts as one live block. The memory comes back zeroed.
void* fAlloc(size_t size) {
  void* p = calloc(1, size == 0 ? 1 : size);
  if (p != nullptr) ++files().liveBlocks;
  return p;
}

void fFree(void* p) {
  if (p == nullptr) return;
  --files().liveBlocks;
  free(p);
}

// The block count stays the same, since one block takes the place of another. Size 0 shrinks the
// block to one byte rather than freeing it, so it still has to go through fFree. Bytes gained by
// growing are not zeroed.
void* fRealloc(void* p, size_t size) {
  if (p == nullptr) return fAlloc(size);
  return realloc(p, size == 0 ? 1 : size);
}

// "r" modes open an existing file as it is; the others start it afresh.
void* fOpen(const char* pszName, const char* pszMode, uint32_t) {
  if (pszName == nullptr || pszMode == nullptr) return nullptr;
  std::shared_ptr<Bytes> pData;
  if (pszMode[0] == 'r') {
    const auto it = files().byName.find(pszName);
    if (it == files().byName.end()) return nullptr;
    pData = it->second;
  } else {
    // A new vector is made instead of clearing the old one: handles opened earlier share the old
    // vector and go on seeing its bytes.
    pData = std::make_shared<Bytes>();
    files().byName[pszName] = pData;
  }
  ++files().openHandles;
  return new Handle{pData};
}

Handle* handle(void* pv) { return static_cast<Handle*>(pv); }

size_t fRead(void* pvBuf, size_t size, size_t count, void* pv) {
  Handle* h = handle(pv);
  if (size == 0 || count == 0) return 0;
  const size_t avail = h->pos < h->pData->size() ? h->pData->size() - h->pos : 0;
  // Counts whole items only. With 10 bytes left, size 4 and count 3, n is 2: 8 bytes are copied,
  // the position moves by 8 and the end mark is set. A read that ends exactly at the end of the
  // file leaves the mark clear.
  const size_t n = std::min(count, avail / size);
  if (n < count) h->bEof = true;
  if (n != 0) memcpy(pvBuf, h->pData->data() + h->pos, n * size);
  h->pos += n * size;
  return n;
}

// A position past the end is allowed: reads there return 0, and a write there grows the file. A
// failed seek changes neither the position nor the end mark.
int32_t seekTo(Handle* h, int64_t s64Offset, int32_t s32Origin) {
  int64_t base = 0;
  if (s32Origin == SEEK_CUR) base = static_cast<int64_t>(h->pos);
  if (s32Origin == SEEK_END) base = static_cast<int64_t>(h->pData->size());
  const int64_t target = base + s64Offset;
  if (target < 0) return -1;
  h->pos = static_cast<size_t>(target);
  h->bEof = false;
  return 0;
}

int32_t fSeek(void* pv, int32_t s32Offset, int32_t s32Origin) { return seekTo(handle(pv), s32Offset, s32Origin); }
int32_t fSeek64(void* pv, int64_t s64Offset, int32_t s32Origin) { return seekTo(handle(pv), s64Offset, s32Origin); }
int32_t fTell(void* pv) { return static_cast<int32_t>(handle(pv)->pos); }
int64_t fTell64(void* pv) { return static_cast<int64_t>(handle(pv)->pos); }

int32_t fClose(void* pv) {
  delete handle(pv);
  --files().openHandles;
  return 0;
}

int32_t fEof(void* pv) { return handle(pv)->bEof ? 1 : 0; }
int32_t fFlush(void*) { return 0; }

size_t fWrite(const void* pvBuf, size_t size, size_t count, void* pv) {
  Handle* h = handle(pv);
  const size_t n = size * count;
  if (n == 0) return 0;
  // Writes far past the end would only grow memory; recordings here stay small.
  constexpr size_t kMaxFile = 64u << 20;
  if (h->pos + n > kMaxFile) return 0;
  // Growing by resize fills any gap between the old end and the position with zeros. Writing at 10
  // into a file of 4 bytes makes bytes 4 to 9 zero.
  if (h->pData->size() < h->pos + n) h->pData->resize(h->pos + n);
  memcpy(h->pData->data() + h->pos, pvBuf, n);
  h->pos += n;
  return count;
}

// Cuts or extends with zeros. The position stays put, so it may lie past the new end afterwards.
int32_t fTruncate(void* pv, int64_t s64Size) {
  if (s64Size < 0) return -1;
  handle(pv)->pData->resize(static_cast<size_t>(s64Size));
  return 0;
}

// Takes away the name only. An open handle shares ownership of the bytes and keeps working until
// it is closed.
int32_t fRemove(const char* pszName) {
  if (pszName == nullptr) return -1;
  return files().byName.erase(pszName) == 1 ? 0 : -1;
}

}  // namespace

void fail(const char* pszWhat, const std::string& sDetail) {
  fprintf(stderr, "consistency check failed: %s %s\n", pszWhat, sDetail.c_str());
  fflush(stderr);
  abort();
}

void memReset() { files().byName.clear(); }

void memPut(const std::string& sName, const Bytes& data) { files().byName[sName] = std::make_shared<Bytes>(data); }

// The pointer belongs to the map and shows later writes through open handles. It must not be used
// after the name is removed, put again or opened afresh, as that may free the vector.
const Bytes* memFile(const std::string& sName) {
  auto it = files().byName.find(sName);
  return it == files().byName.end() ? nullptr : it->second.get();
}

std::vector<std::string> memNames() {
  std::vector<std::string> names;
  for (const auto& [name, data] : files().byName) names.push_back(name);
  return names;
}

size_t memOpenHandles() { return files().openHandles; }
size_t memLiveBlocks() { return files().liveBlocks; }

MemCallbacks memCallbacks() {
  MemCallbacks m{};
  m.pfnAlloc = fAlloc;
  m.pfnFree = fFree;
  m.pfnCompare = memcmp;
  m.pfnCopy = memcpy;
  m.pfnMove = memmove;
  m.pfnFill = memset;
  m.pfnRealloc = fRealloc;
  return m;
}

FileCallbacks memFileCallbacks(bool bWith64) {
  FileCallbacks f{};
  f.pfnOpen = fOpen;
  f.pfnRead = fRead;
  f.pfnSeek = fSeek;
  f.pfnTell = fTell;
  f.pfnClose = fClose;
  f.pfnEof = fEof;
  f.pfnFlush = fFlush;
  f.pfnWrite = fWrite;
  f.pfnRemove = fRemove;
  f.pfnTruncate = fTruncate;
  f.pfnSeek64 = bWith64 ? fSeek64 : nullptr;
  f.pfnTell64 = bWith64 ? fTell64 : nullptr;
  return f;
}

MuxCreateParam memCreateParam(bool bWith64) { return MuxCreateParam{memCallbacks(), memFileCallbacks(bWith64)}; }

WriterInst::WriterInst(uint32_t u32CacheSize) : m_pInst(new MuxInst{}) {
  MuxInst* m = m_pInst.get();
  m->stMemCb = memCallbacks();
  m->stFileCb = memFileCallbacks();
  m_pvFile = fOpen(kWriterFile, "wb+", 0);
  const int32_t s32Ret =
      mp4mux_open_bitstream_set(&m->stOutBs, u32CacheSize, m_pvFile, nullptr, muxCallbacks(m), &m->stLastError, 0);
  require(s32Ret == 0, "output stream did not open");
  m->pstBs = &m->stOutBs;
}

WriterInst::~WriterInst() {
  // Closing the stream closes its file too.
  mp4mux_close_bitstream(&m_pInst->stOutBs);
  files().byName.erase(kWriterFile);
}

Bytes WriterInst::written() {
  // Bytes may still wait in the stream's cache, so they are flushed first. The result is a copy
  // and outlives the instance.
  require(mp4mux_bs_write_flush(&m_pInst->stOutBs) >= 0, "flush of the output stream failed");
  const Bytes* pData = memFile(kWriterFile);
  return pData != nullptr ? *pData : Bytes{};
}

void keepOutput(const char* pszTarget, std::span<const uint8_t> input, const Bytes& output) {
  const char* pszKeep = getenv("MP4MUX_KEEP_OUTPUTS");
  if (pszKeep == nullptr || *pszKeep == '\0') return;
  uint64_t u64Hash = 0xcbf29ce484222325ull;  // FNV-1a: the same name in every build
  // Each byte is XORed in before the multiplication, which wraps modulo 2^64. Empty input keeps
  // the start value, so its file is named cbf29ce484222325.
  for (uint8_t byte : input) u64Hash = (u64Hash ^ byte) * 0x100000001b3ull;
  const std::filesystem::path dir = std::filesystem::path(pszKeep) / (std::string("fuzz_") + pszTarget);
  // The error code keeps create_directories from throwing. If the directory cannot be made, fopen
  // fails and nothing is kept, without stopping the run.
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  char szName[24];
  snprintf(szName, sizeof(szName), "%016llx", static_cast<unsigned long long>(u64Hash));
  FILE* pFile = fopen((dir / szName).c_str(), "wb");
  if (pFile == nullptr) return;
  if (!output.empty()) fwrite(output.data(), 1, output.size(), pFile);
  fclose(pFile);
}

void keepWriterOutput(const char* pszTarget, std::span<const uint8_t> input, int32_t s32Ret, const MuxInst* pstInst,
                      const Bytes& output) {
  if (getenv("MP4MUX_KEEP_OUTPUTS") == nullptr) return;
  // The result and error text go on a first line of their own, so a change in either shows up even
  // when the bytes agree. Result 0 with no text gives "0 ", a newline, then the output.
  const std::string sHead = std::to_string(s32Ret) + " " + pstInst->stLastError.szText + "\n";
  Bytes kept(sHead.begin(), sHead.end());
  kept.insert(kept.end(), output.begin(), output.end());
  keepOutput(pszTarget, input, kept);
}

}  // namespace fuzz
