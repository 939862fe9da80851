#include "protect/ksc_wrapper.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

extern "C" {

void* OVU_ksc_5078_wrapper_malloc(size_t size) { return std::malloc(size); }

void* OVU_ksc_5078_wrapper_calloc(size_t count, size_t size) { return std::calloc(count, size); }

void OVU_ksc_5078_wrapper_free(void* pvBlock) { std::free(pvBlock); }

// The mode argument matters only with O_CREAT; passing it always keeps a
// created file from getting whatever bits happen to be on the stack.
int32_t OVU_ksc_5078_wrapper_open(const char* pszPath, int32_t s32Flags) {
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
  return pos < 0 || pos >= 0x7fffffff ? -1 : static_cast<int32_t>(pos);
}

int32_t OVU_ksc_5078_wrapper_fflush(FILE* pstFile) { return std::fflush(pstFile); }

FILE* OVU_ksc_5078_wrapper_fdopen(int32_t s32Fd, const char* pszMode) { return ::fdopen(s32Fd, pszMode); }

}  // extern "C"
