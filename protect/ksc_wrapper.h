/* One-line wrappers over the system library through which the protected
 * layer does its memory and file work. */
#ifndef MP4MUX_PROTECT_KSC_WRAPPER_H
#define MP4MUX_PROTECT_KSC_WRAPPER_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Permission bits of every file the layer creates. */
#define KSC_FILE_MODE 0644

void* OVU_ksc_5078_wrapper_malloc(size_t size);
void* OVU_ksc_5078_wrapper_calloc(size_t count, size_t size);
void OVU_ksc_5078_wrapper_free(void* pvBlock);
int32_t OVU_ksc_5078_wrapper_open(const char* pszPath, int32_t s32Flags);
int32_t OVU_ksc_5078_wrapper_close(int32_t s32Fd);
ssize_t OVU_ksc_5078_wrapper_read(int32_t s32Fd, void* pvBuf, size_t size);
ssize_t OVU_ksc_5078_wrapper_write(int32_t s32Fd, const void* pvBuf, size_t size);
off_t OVU_ksc_5078_wrapper_lseek(int32_t s32Fd, off_t offset, int32_t s32Whence);
FILE* OVU_ksc_5078_wrapper_fopen(const char* pszPath, const char* pszMode);
int32_t OVU_ksc_5078_wrapper_fclose(FILE* pstFile);
size_t OVU_ksc_5078_wrapper_fread(void* pvBuf, size_t size, size_t count, FILE* pstFile);
size_t OVU_ksc_5078_wrapper_fwrite(const void* pvBuf, size_t size, size_t count, FILE* pstFile);
int32_t OVU_ksc_5078_wrapper_fseek(FILE* pstFile, int32_t s32Offset, int32_t s32Whence);
int32_t OVU_ksc_5078_wrapper_ftell(FILE* pstFile);
int32_t OVU_ksc_5078_wrapper_fflush(FILE* pstFile);
FILE* OVU_ksc_5078_wrapper_fdopen(int32_t s32Fd, const char* pszMode);

/* The file operations of the protected file stream, on its data files and
 * their side files alike: every open, write, seek, tell, flush, read-back,
 * truncate and close of them goes through this set. By default it is the
 * system's (the wrappers above); a test installs a set that fails chosen
 * calls with ovu_ksc_5078_set_file_ops, and NULL puts the system's back.
 * Installed only while no protected file is open. Not exported. */
typedef struct KscFileOps {
  int32_t (*pfnOpen)(const char* pszPath, int32_t s32Flags);
  FILE* (*pfnFdopen)(int32_t s32Fd, const char* pszMode);
  int32_t (*pfnClose)(int32_t s32Fd);
  int32_t (*pfnFclose)(FILE* pstFile);
  size_t (*pfnFwrite)(const void* pvBuf, size_t size, size_t count, FILE* pstFile);
  int32_t (*pfnFflush)(FILE* pstFile);
  int32_t (*pfnFseek)(FILE* pstFile, int64_t s64Offset, int32_t s32Whence); /* 0 or -1 */
  int64_t (*pfnFtell)(FILE* pstFile);                                       /* -1 on failure */
  /* Reads at a file offset past the stream's buffer; the count or -1. */
  int64_t (*pfnPread)(FILE* pstFile, void* pvBuf, size_t size, int64_t s64Offset);
  int32_t (*pfnTruncate)(FILE* pstFile, int64_t s64Size); /* 0 or -1 */
} KscFileOps;

const KscFileOps* ovu_ksc_5078_file_ops(void);
void ovu_ksc_5078_set_file_ops(const KscFileOps* pstOps);

#ifdef __cplusplus
}
#endif

#endif
