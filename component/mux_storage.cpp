#include "component/mux_storage.h"

#include <fcntl.h>
#include <glib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "protect/ksc_callbacks.h"

namespace {

constexpr const char* kTmpDir = "/tmp";
constexpr const char* kTmpMark = "tmp";
constexpr size_t kMinSpillName = 4;
constexpr mode_t kSpillPermissions = 0600;

FILE* as_file(void* pvFile) { return static_cast<FILE*>(pvFile); }

template <typename... Args>
bool compose(char (&aszOut)[kMuxStoragePathSize], const char* pszFormat, Args... args) {
  const int s32Len = g_snprintf(aszOut, sizeof(aszOut), pszFormat, args...);
  return s32Len >= 0 && static_cast<size_t>(s32Len) < sizeof(aszOut);
}

bool is_spill_name(const char* pszName) {
  const size_t len = std::strlen(pszName);
  return len >= kMinSpillName && strcasecmp(pszName + len - std::strlen(kTmpMark), kTmpMark) == 0;
}

/* open(2) flags of an fopen mode. */
int open_flags(const char* pszMode) {
  const bool bUpdate = std::strchr(pszMode, '+') != nullptr;
  switch (pszMode[0]) {
    case 'w':
      return (bUpdate ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    case 'a':
      return (bUpdate ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    default:
      return bUpdate ? O_RDWR : O_RDONLY;
  }
}

/* Spill files live in a directory everyone may write to: a link planted at
 * their name must not redirect the muxer's writes, and nobody else needs to
 * read them. */
FILE* open_spill(const char* pszPath, const char* pszMode) {
  const int fd = ::open(pszPath, open_flags(pszMode) | O_NOFOLLOW | O_CLOEXEC, kSpillPermissions);
  if (fd < 0) return nullptr;
  FILE* pstFile = ::fdopen(fd, pszMode);
  if (pstFile == nullptr) ::close(fd);
  return pstFile;
}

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
}

}  // namespace

bool mux_plain_open_path(const char* pszName, char (&aszPath)[kMuxStoragePathSize]) {
  if (is_spill_name(pszName)) return compose(aszPath, "%s/%s", kTmpDir, pszName);
  return compose(aszPath, "%s", pszName);
}

bool mux_remove_path(const char* pszName, char (&aszPath)[kMuxStoragePathSize]) {
  if (std::strstr(pszName, kTmpMark) != nullptr) return compose(aszPath, "%s/%s", kTmpDir, pszName);
  return compose(aszPath, "%s", pszName);
}

void* mux_plain_open(const char* pszName, const char* pszMode, uint32_t /*u32CacheSize*/) {
  if (pszName == nullptr || pszMode == nullptr) return nullptr;
  char aszPath[kMuxStoragePathSize];
  // A path cut short would name some other file.
  if (!mux_plain_open_path(pszName, aszPath)) return nullptr;
  if (is_spill_name(pszName)) return open_spill(aszPath, pszMode);
  FILE* pstFile = std::fopen(aszPath, pszMode);
  if (pstFile == nullptr) pstFile = ::fopen64(aszPath, pszMode);
  return pstFile;
}

int32_t mux_remove(const char* pszName) {
  if (pszName == nullptr) return -1;
  char aszPath[kMuxStoragePathSize];
  // Removing a cut-short path could delete some other file.
  if (!mux_remove_path(pszName, aszPath)) return -1;
  return ::unlink(aszPath);
}

extern "C" void SetCallback(uint32_t u32Mode, MemCallbacks* pstMem, FileCallbacks* pstFile) {
  if (u32Mode == MUX_STORAGE_ENCRYPTED) {
    ovu_ksc_5078_fill_callbacks(pstMem, pstFile);
    return;
  }
  if (pstMem != nullptr) fill_memory(pstMem);
  if (pstFile != nullptr) fill_plain_files(pstFile);
}
