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

FILE* as_file(void* pvFile) { return static_cast<FILE*>(pvFile); }

size_t plain_read(void* pvBuf, size_t size, size_t count, void* pvFile) {
  return std::fread(pvBuf, size, count, as_file(pvFile));
}

int32_t plain_seek(void* pvFile, int32_t s32Offset, int32_t s32Origin) {
  return ::fseeko64(as_file(pvFile), static_cast<off64_t>(s32Offset), s32Origin);
}

int32_t plain_tell(void* pvFile) { return static_cast<int32_t>(::ftello64(as_file(pvFile))); }
int32_t plain_close(void* pvFile) { return std::fclose(as_file(pvFile)); }
int32_t plain_eof(void* pvFile) { return std::feof(as_file(pvFile)); }
int32_t plain_flush(void* pvFile) { return std::fflush(as_file(pvFile)); }

size_t plain_write(const void* pvBuf, size_t size, size_t count, void* pvFile) {
  return std::fwrite(pvBuf, size, count, as_file(pvFile));
}

int32_t plain_seek64(void* pvFile, int64_t s64Offset, int32_t s32Origin) {
  return ::fseeko64(as_file(pvFile), static_cast<off64_t>(s64Offset), s32Origin);
}

int64_t plain_tell64(void* pvFile) { return ::ftello64(as_file(pvFile)); }

/* What stdio holds goes to the system, and the system puts it on the medium. */
int32_t plain_sync(void* pvFile) {
  if (std::fflush(as_file(pvFile)) != 0) return -1;
  return ::fdatasync(::fileno(as_file(pvFile))) == 0 ? 0 : -1;
}

}  // namespace

int32_t mux_plain_truncate(void* pvFile, int64_t s64Size) {
  FILE* pstFile = as_file(pvFile);
  if (pstFile == nullptr || s64Size < 0) return -1;
  (void)std::fflush(pstFile);
  ::__fpurge(pstFile);
  ::clearerr(pstFile);
  struct stat stInfo {};
  const int fd = ::fileno(pstFile);
  if (::fstat(fd, &stInfo) != 0) return -1;
  const off64_t s64New = std::min<off64_t>(s64Size, stInfo.st_size);
  if (s64New < stInfo.st_size && ::ftruncate64(fd, s64New) != 0) return -1;
  return ::fseeko64(pstFile, s64New, SEEK_SET);
}

namespace {

void fill_memory(MemCallbacks* pstMem) {
  pstMem->pfnAlloc = g_malloc0;
  pstMem->pfnFree = g_free;
  pstMem->pfnCompare = std::memcmp;
  pstMem->pfnCopy = std::memcpy;
  pstMem->pfnMove = std::memmove;
  pstMem->pfnFill = std::memset;
  pstMem->pfnRealloc = g_realloc;
}

void fill_plain_files(FileCallbacks* pstFile) {
  pstFile->pfnOpen = mux_plain_open;
  pstFile->pfnRead = plain_read;
  pstFile->pfnSeek = plain_seek;
  pstFile->pfnTell = plain_tell;
  pstFile->pfnClose = plain_close;
  pstFile->pfnEof = plain_eof;
  pstFile->pfnFlush = plain_flush;
  pstFile->pfnWrite = plain_write;
  pstFile->pfnRemove = mux_remove;
  pstFile->pfnSeek64 = plain_seek64;
  pstFile->pfnTell64 = plain_tell64;
  pstFile->pfnSync = plain_sync;
  pstFile->pfnTruncate = mux_plain_truncate;
}

}  // namespace

void* mux_plain_open(const char* pszName, const char* pszMode, uint32_t /*u32CacheSize*/) {
  if (pszName == nullptr || pszMode == nullptr) return nullptr;
  if (mp4mux_spill_is_name(pszName)) return mp4mux_spill_fopen(pszName, pszMode);
  // A path cut short would name some other file.
  if (std::strlen(pszName) >= kMuxStoragePathSize) return nullptr;
  FILE* pstFile = std::fopen(pszName, pszMode);
  if (pstFile == nullptr) pstFile = ::fopen64(pszName, pszMode);
  return pstFile;
}

int32_t mux_remove(const char* pszName) { return mp4mux_storage_remove(pszName); }

extern "C" void SetCallback(uint32_t u32Mode, MemCallbacks* pstMem, FileCallbacks* pstFile) {
  if (u32Mode == MUX_STORAGE_ENCRYPTED) {
    ovu_ksc_5078_fill_callbacks(pstMem, pstFile);
    return;
  }
  if (pstMem != nullptr) fill_memory(pstMem);
  if (pstFile != nullptr) fill_plain_files(pstFile);
}
