/*
 * Fills the muxer's function tables for memory and files. SetCallback picks the set; in the plain
 * one, memory goes to GLib and the C library, and files are stdio streams that travel through the
 * table as void pointers. A file starts in muxPlainOpen, and each later call casts the pointer
 * back with asFile. The write-thread set builds on the same functions, so a change here reaches it
 * too.
 */
#include "component/mux_storage.h"

#include <glib.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bitstream/bs_spill.h"
#include "protect/ksc_callbacks.h"

namespace {

FILE* asFile(void* pvFile) { return static_cast<FILE*>(pvFile); }

size_t plainRead(void* pvBuf, size_t size, size_t count, void* pvFile) {
  return std::fread(pvBuf, size, count, asFile(pvFile));
}

int32_t plainSeek(void* pvFile, int32_t s32Offset, int32_t s32Origin) {
  return ::fseeko64(asFile(pvFile), static_cast<off64_t>(s32Offset), s32Origin);
}

int32_t plainTell(void* pvFile) { return static_cast<int32_t>(::ftello64(asFile(pvFile))); }
int32_t plainClose(void* pvFile) { return std::fclose(asFile(pvFile)); }
int32_t plainEof(void* pvFile) { return std::feof(asFile(pvFile)); }
int32_t plainFlush(void* pvFile) { return std::fflush(asFile(pvFile)); }

size_t plainWrite(const void* pvBuf, size_t size, size_t count, void* pvFile) {
  return std::fwrite(pvBuf, size, count, asFile(pvFile));
}

int32_t plainSeek64(void* pvFile, int64_t s64Offset, int32_t s32Origin) {
  return ::fseeko64(asFile(pvFile), static_cast<off64_t>(s64Offset), s32Origin);
}

int64_t plainTell64(void* pvFile) { return ::ftello64(asFile(pvFile)); }

/* What stdio holds goes to the system, and the system puts it on the medium. */
int32_t plainSync(void* pvFile) {
  // The flush has to come first: fdatasync covers only what the system already holds, not bytes
  // still in the stdio buffer.
  if (std::fflush(asFile(pvFile)) != 0) return -1;
  return ::fdatasync(::fileno(asFile(pvFile))) == 0 ? 0 : -1;
}

}  // namespace

int32_t muxPlainTruncate(void* pvFile, int64_t s64Size) {
  FILE* pstFile = asFile(pvFile);
  if (pstFile == nullptr || s64Size < 0) return -1;
  (void)std::fflush(pstFile);
  ::__fpurge(pstFile);
  ::clearerr(pstFile);
  struct stat stInfo {};
  const int fd = ::fileno(pstFile);
  // The size is read after the flush, so it counts the buffered bytes that still got out.
  if (::fstat(fd, &stInfo) != 0) return -1;
  // For a file of 1000 bytes, a request for 1500 stays at 1000 and cuts nothing, while 600 cuts it
  // to 600.
  const off64_t s64New = std::min<off64_t>(s64Size, stInfo.st_size);
  if (s64New < stInfo.st_size && ::ftruncate64(fd, s64New) != 0) return -1;
  // ftruncate leaves the position alone; writing on at 1000 after a cut to 600 would leave 400
  // zero bytes between.
  return ::fseeko64(pstFile, s64New, SEEK_SET);
}

namespace {

void fillMemory(MemCallbacks* pstMem) {
  // Blocks start zeroed, but what g_realloc adds to a block is not.
  pstMem->pfnAlloc = g_malloc0;
  pstMem->pfnFree = g_free;
  pstMem->pfnCompare = std::memcmp;
  pstMem->pfnCopy = std::memcpy;
  pstMem->pfnMove = std::memmove;
  pstMem->pfnFill = std::memset;
  pstMem->pfnRealloc = g_realloc;
}

void fillPlainFiles(FileCallbacks* pstFile) {
  pstFile->pfnOpen = muxPlainOpen;
  pstFile->pfnRead = plainRead;
  pstFile->pfnSeek = plainSeek;
  pstFile->pfnTell = plainTell;
  pstFile->pfnClose = plainClose;
  pstFile->pfnEof = plainEof;
  pstFile->pfnFlush = plainFlush;
  pstFile->pfnWrite = plainWrite;
  pstFile->pfnRemove = muxRemove;
  pstFile->pfnSeek64 = plainSeek64;
  pstFile->pfnTell64 = plainTell64;
  pstFile->pfnSync = plainSync;
  pstFile->pfnTruncate = muxPlainTruncate;
}

}  // namespace

void* muxPlainOpen(const char* pszName, const char* pszMode, uint32_t /*u32CacheSize*/) {
  if (pszName == nullptr || pszMode == nullptr) return nullptr;
  // Spill names branch off first, so the length limit below applies to other names only.
  if (mp4mux_spill_is_name(pszName)) return mp4mux_spill_fopen(pszName, pszMode);
  // A path cut short would name some other file.
  if (std::strlen(pszName) >= kMuxStoragePathSize) return nullptr;
  FILE* pstFile = std::fopen(pszName, pszMode);
  if (pstFile == nullptr) pstFile = ::fopen64(pszName, pszMode);
  return pstFile;
}

int32_t muxRemove(const char* pszName) { return mp4mux_storage_remove(pszName); }

extern "C" void SetCallback(uint32_t u32Mode, MemCallbacks* pstMem, FileCallbacks* pstFile) {
  if (u32Mode == MUX_STORAGE_ENCRYPTED) {
    ovu_ksc_5078_fill_callbacks(pstMem, pstFile);
    return;
  }
  // Either table can be left out: the write-thread set asks for the file table alone.
  if (pstMem != nullptr) fillMemory(pstMem);
  if (pstFile != nullptr) fillPlainFiles(pstFile);
}
