/*
 * Forwards memory and file calls to the C library through thin C functions, and gathers the file
 * operations into kSystemOps, a table of function pointers. A global atomic pointer names the
 * table in use: ovu_ksc_5078_file_ops hands it out and ovu_ksc_5078_set_file_ops replaces it. A
 * replacement reaches only code that looks up the table; direct calls of a wrapper still go to the
 * system.
 */
#include "protect/ksc_wrapper.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

extern "C" {

void* OVU_ksc_5078_wrapper_malloc(size_t size) { return std::malloc(size); }

void* OVU_ksc_5078_wrapper_calloc(size_t count, size_t size) { return std::calloc(count, size); }

void OVU_ksc_5078_wrapper_free(void* pvBlock) { std::free(pvBlock); }

// The mode argument matters only with O_CREAT; passing it always keeps a
// created file from getting whatever bits happen to be on the stack.
int32_t OVU_ksc_5078_wrapper_open(const char* pszPath, int32_t s32Flags) {
  // The umask still narrows the mode: 0644 under a umask of 027 creates a file with 0640.
  return ::open(pszPath, s32Flags, KSC_FILE_MODE);
}

int32_t OVU_ksc_5078_wrapper_close(int32_t s32Fd) { return ::close(s32Fd); }

ssize_t OVU_ksc_5078_wrapper_read(int32_t s32Fd, void* pvBuf, size_t size) { return ::read(s32Fd, pvBuf, size); }

ssize_t OVU_ksc_5078_wrapper_write(int32_t s32Fd, const void* pvBuf, size_t size) {
  return ::write(s32Fd, pvBuf, size);
}

off_t OVU_ksc_5078_wrapper_lseek(int32_t s32Fd, off_t offset, int32_t s32Whence) {
  return ::lseek(s32Fd, offset, s32Whence);
}

FILE* OVU_ksc_5078_wrapper_fopen(const char* pszPath, const char* pszMode) { return std::fopen(pszPath, pszMode); }

int32_t OVU_ksc_5078_wrapper_fclose(FILE* pstFile) { return std::fclose(pstFile); }

size_t OVU_ksc_5078_wrapper_fread(void* pvBuf, size_t size, size_t count, FILE* pstFile) {
  return std::fread(pvBuf, size, count, pstFile);
}

size_t OVU_ksc_5078_wrapper_fwrite(const void* pvBuf, size_t size, size_t count, FILE* pstFile) {
  return std::fwrite(pvBuf, size, count, pstFile);
}

int32_t OVU_ksc_5078_wrapper_fseek(FILE* pstFile, int32_t s32Offset, int32_t s32Whence) {
  return std::fseek(pstFile, s32Offset, s32Whence);
}

int32_t OVU_ksc_5078_wrapper_ftell(FILE* pstFile) {
  const off_t pos = ::ftello(pstFile);
  // The range is tested before the cast, so 2147483646 is the last position returned and anything
  // beyond answers -1, just as a failed ftello does.
  return pos < 0 || pos >= 0x7fffffff ? -1 : static_cast<int32_t>(pos);
}

int32_t OVU_ksc_5078_wrapper_fflush(FILE* pstFile) { return std::fflush(pstFile); }

FILE* OVU_ksc_5078_wrapper_fdopen(int32_t s32Fd, const char* pszMode) { return ::fdopen(s32Fd, pszMode); }

}  // extern "C"

namespace {

int32_t systemSeek(FILE* pstFile, int64_t s64Offset, int32_t s32Whence) {
  return ::fseeko(pstFile, static_cast<off_t>(s64Offset), s32Whence) == 0 ? 0 : -1;
}

int64_t systemTell(FILE* pstFile) { return static_cast<int64_t>(::ftello(pstFile)); }

int64_t systemPread(FILE* pstFile, void* pvBuf, size_t size, int64_t s64Offset) {
  // Works on the descriptor, so it leaves the stream's position alone but does not see bytes still
  // in the stdio buffer; those must be flushed first to be read back.
  return static_cast<int64_t>(::pread(::fileno(pstFile), pvBuf, size, static_cast<off_t>(s64Offset)));
}

int32_t systemTruncate(FILE* pstFile, int64_t s64Size) {
  // Also acts below the stdio buffer: bytes still held there would be written after the cut, and
  // the stream position does not move with the new end.
  return ::ftruncate(::fileno(pstFile), static_cast<off_t>(s64Size)) == 0 ? 0 : -1;
}

// The entries are positional and must follow the member order of KscFileOps. Fclose and fflush
// have the same signature, so swapping them would still compile.
constexpr KscFileOps kSystemOps = {OVU_ksc_5078_wrapper_open,
                                   OVU_ksc_5078_wrapper_fdopen,
                                   OVU_ksc_5078_wrapper_close,
                                   OVU_ksc_5078_wrapper_fclose,
                                   OVU_ksc_5078_wrapper_fwrite,
                                   OVU_ksc_5078_wrapper_fflush,
                                   systemSeek,
                                   systemTell,
                                   systemPread,
                                   systemTruncate};

std::atomic<const KscFileOps*> g_pstOps{&kSystemOps};

}  // namespace

extern "C" {

const KscFileOps* ovu_ksc_5078_file_ops(void) { return g_pstOps.load(std::memory_order_relaxed); }

void ovu_ksc_5078_set_file_ops(const KscFileOps* pstOps) {
  // Null is never stored, so users of the pointer need no check. The table itself is not copied
  // and has to outlive its use.
  g_pstOps.store(pstOps != nullptr ? pstOps : &kSystemOps, std::memory_order_relaxed);
}

}  // extern "C"
