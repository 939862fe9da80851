/*
 * Supplies the memory and file callbacks that createParam hands to the muxer, plus helpers for its
 * temporary directory and fixture streams. Each open handle is a BenchFile, and its pstFile
 * decides in every callback whether stdio or plain counters do the work. createParam also sets the
 * directory shared by fileOpen and fileRemove, so it has to run before either, and a later call
 * redirects both for existing instances too. Closing a sink publishes its size to lastSinkSize.
 */
#include "bench/bench_io.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace bench {

namespace {

// A global because the open and remove callbacks receive no context pointer that could carry the
// directory.
std::string g_sSpillDir;
int64_t g_s64LastSinkSize = 0;

struct BenchFile {
  FILE* pstFile;  // nullptr for the sink
  int64_t s64Pos;
  int64_t s64Size;
};

BenchFile* asFile(void* pv) { return static_cast<BenchFile*>(pv); }

bool isSpill(const char* pszName) {
  // The length test keeps the pointer from starting before the string when a name has fewer than
  // four characters.
  const size_t n = std::strlen(pszName);
  return n >= 4 && std::strcmp(pszName + n - 4, ".tmp") == 0;
}

std::string spillPath(const char* pszName) {
  // Only the last path component is kept, so "/a/x.tmp" and "/b/x.tmp" share one spill file.
  return g_sSpillDir + "/" + std::filesystem::path(pszName).filename().string();
}

void* fileOpen(const char* pszName, const char* pszMode, uint32_t) {
  FILE* pstFile = nullptr;
  if (isSpill(pszName)) {
    pstFile = std::fopen(spillPath(pszName).c_str(), pszMode);
    if (pstFile == nullptr) return nullptr;
  }
  return new BenchFile{pstFile, 0, 0};
}

size_t fileRead(void* pvBuf, size_t size, size_t count, void* pv) {
  BenchFile* f = asFile(pv);
  return f->pstFile != nullptr ? std::fread(pvBuf, size, count, f->pstFile) : 0;
}

int32_t fileSeek64(void* pv, int64_t s64Offset, int32_t s32Origin) {
  BenchFile* f = asFile(pv);
  if (f->pstFile != nullptr) return fseeko(f->pstFile, s64Offset, s32Origin);
  // For a sink of 100 bytes, offset -20 from SEEK_END gives 80. A negative target fails and leaves
  // the position alone; one past the end is accepted without growing the size.
  const int64_t s64Base = s32Origin == SEEK_SET ? 0 : s32Origin == SEEK_CUR ? f->s64Pos : f->s64Size;
  if (s64Base + s64Offset < 0) return -1;
  f->s64Pos = s64Base + s64Offset;
  return 0;
}

int32_t fileSeek(void* pv, int32_t s32Offset, int32_t s32Origin) { return fileSeek64(pv, s32Offset, s32Origin); }

int64_t fileTell64(void* pv) {
  BenchFile* f = asFile(pv);
  return f->pstFile != nullptr ? ftello(f->pstFile) : f->s64Pos;
}

int32_t fileTell(void* pv) { return static_cast<int32_t>(fileTell64(pv)); }

int32_t fileClose(void* pv) {
  BenchFile* f = asFile(pv);
  const int32_t s32Ret = f->pstFile != nullptr ? std::fclose(f->pstFile) : 0;
  // Must come before the delete; spill files leave the last sink size untouched.
  if (f->pstFile == nullptr) g_s64LastSinkSize = f->s64Size;
  delete f;
  return s32Ret;
}

int32_t fileEof(void* pv) {
  BenchFile* f = asFile(pv);
  return f->pstFile != nullptr ? std::feof(f->pstFile) : f->s64Pos >= f->s64Size;
}

int32_t fileFlush(void* pv) {
  BenchFile* f = asFile(pv);
  return f->pstFile != nullptr ? std::fflush(f->pstFile) : 0;
}

size_t fileWrite(const void* pvBuf, size_t size, size_t count, void* pv) {
  BenchFile* f = asFile(pv);
  if (f->pstFile != nullptr) return std::fwrite(pvBuf, size, count, f->pstFile);
  f->s64Pos += static_cast<int64_t>(size * count);
  // Rewriting earlier bytes doesn't count twice: with size 100, a seek to 40 and a write of 8 give
  // position 48 and size still 100.
  if (f->s64Pos > f->s64Size) f->s64Size = f->s64Pos;
  return count;
}

int32_t fileRemove(const char* pszName) { return isSpill(pszName) ? std::remove(spillPath(pszName).c_str()) : 0; }

}  // namespace

TempDir::TempDir() {
  char szTemplate[] = "/tmp/mp4mux_bench_XXXXXX";
  if (mkdtemp(szTemplate) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_sPath = szTemplate;
}

TempDir::~TempDir() {
  // The error_code overload reports a failed removal without throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(m_sPath, ec);
}

int64_t lastSinkSize() { return g_s64LastSinkSize; }

MuxCreateParam createParam(const std::string& sSpillDir) {
  g_sSpillDir = sSpillDir;
  MuxCreateParam p{};
  // GLib ends the process when memory runs out, so these allocators return null only for a size of
  // zero.
  p.stMemCb.pfnAlloc = g_malloc0;
  p.stMemCb.pfnFree = g_free;
  p.stMemCb.pfnCompare = std::memcmp;
  p.stMemCb.pfnCopy = std::memcpy;
  p.stMemCb.pfnMove = std::memmove;
  p.stMemCb.pfnFill = std::memset;
  p.stMemCb.pfnRealloc = g_realloc;
  p.stFileCb.pfnOpen = fileOpen;
  p.stFileCb.pfnRead = fileRead;
  p.stFileCb.pfnSeek = fileSeek;
  p.stFileCb.pfnTell = fileTell;
  p.stFileCb.pfnClose = fileClose;
  p.stFileCb.pfnEof = fileEof;
  p.stFileCb.pfnFlush = fileFlush;
  p.stFileCb.pfnWrite = fileWrite;
  p.stFileCb.pfnRemove = fileRemove;
  p.stFileCb.pfnSeek64 = fileSeek64;
  p.stFileCb.pfnTell64 = fileTell64;
  return p;
}

std::vector<uint8_t> readFile(const std::string& sPath) {
  std::ifstream in(sPath, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + sPath);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> leadingHeaders(const std::vector<uint8_t>& stream, bool bHevc) {
  for (size_t i = 0; i + 4 < stream.size(); ++i) {
    if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1) continue;
    const uint8_t u8Header = stream[i + 3];
    const uint32_t u32Type = bHevc ? (u8Header >> 1) & 0x3F : u8Header & 0x1F;
    // For H.264, 0x65 & 0x1F is 5, a picture, while 0x67 gives 7 and is kept as a header. For
    // HEVC, types from 32 up are not pictures.
    const bool bPicture = bHevc ? u32Type < 32 : (u32Type >= 1 && u32Type <= 5);
    if (bPicture) {
      // The scan matches the three bytes 0 0 1, so a zero just before them belongs to a four-byte
      // start code and is cut off with the picture.
      const size_t end = i > 0 && stream[i - 1] == 0 ? i - 1 : i;
      return {stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(end)};
    }
  }
  return stream;
}

}  // namespace bench
