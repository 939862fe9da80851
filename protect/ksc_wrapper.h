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

#ifdef __cplusplus
}
#endif

#endif
