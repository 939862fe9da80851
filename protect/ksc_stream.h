/* The protected file stream: files written unchanged, with the integrity
 * values of every 64 KiB block kept in a side file for files whose side path
 * was registered; the side-path registry; the per-file slot operations. */
#ifndef MP4MUX_PROTECT_KSC_STREAM_H
#define MP4MUX_PROTECT_KSC_STREAM_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

int32_t OVU_ksc_5078_Set_IVD_path(const char* pszSidePath, const char* pszDataPath);
const char* OVU_ksc_5078_Get_IVD_path(const char* pszDataPath);

/* A path registered with a side file opens protected or not at all: when the
 * side file cannot be created or no slot is free, nothing is left behind
 * and the result is NULL, with the reason kept for
 * ovu_ksc_5078_get_open_error. */
FILE* OVU_Ksc_5078_fopen(const char* pszPath, const char* pszMode);
/* A spill file of the muxer, created privately for the current recording
 * (bitstream/bs_spill.h) and written synchronously like the protected
 * files; no side file. */
FILE* ovu_ksc_5078_fopen_spill(const char* pszName, const char* pszMode);
/* Keeps the text ovu_ksc_5078_get_open_error answers. */
void ovu_ksc_5078_set_open_error(const char* pszText);
int32_t OVU_Ksc_5078_fwrite(const void* pvBuf, size_t size, size_t count, FILE* pstFile);
int32_t OVU_Ksc_5078_fseek(FILE* pstFile, int32_t s32Offset, int32_t s32Whence);
int32_t OVU_Ksc_5078_ftell(FILE* pstFile);
/* Seek and tell with 64-bit positions, for files past 2 GiB; otherwise as
 * OVU_Ksc_5078_fseek and OVU_Ksc_5078_ftell. */
int32_t OVU_Ksc_5078_fseek64(FILE* pstFile, int64_t s64Offset, int32_t s32Whence);
int64_t OVU_Ksc_5078_ftell64(FILE* pstFile);
int32_t OVU_Ksc_5078_fflush(FILE* pstFile);
/* Cuts the file to s64Size bytes (never makes it longer), dropping what
 * the stream holds unwritten, and leaves the position at the new end; a
 * protected file's side file then covers exactly the bytes left. 0 or -1. */
int32_t OVU_Ksc_5078_ftruncate(FILE* pstFile, int64_t s64Size);
int32_t OVU_Ksc_5078_ffclose(FILE* pstFile);

void fileIO_Mutex_lock(void);
void fileIO_Mutex_unlock(void);

int32_t ovu_ksc_5078_set_fp(FILE* pstData, FILE* pstSide);
int32_t ovu_ksc_5078_get_index_by_fp(FILE* pstData);
FILE* ovu_ksc_5078_get_has_fd(int32_t s32Index);
uint64_t ovu_ksc_5078_GetRemainStartfp(int32_t s32Index);
uint64_t ovu_ksc_5078_GetRemainEndfp(int32_t s32Index);
uint8_t* ovu_ksc_5078_GetRemainBuffer(int32_t s32Index);
uint32_t ovu_ksc_5078_GetRemainBufferSize(int32_t s32Index);
int32_t ovu_ksc_5078_SetRemainBufferSize(int32_t s32Index, uint32_t u32Size);
int32_t ovu_ksc_5078_SetRemainBufferStartFp(int32_t s32Index, uint64_t u64Pos);
int32_t ovu_ksc_5078_SetRemainBufferEndFp(int32_t s32Index, uint64_t u64Pos);
uint8_t* ovu_ksc_5078_get_ivd_data_buffer(int32_t s32Index);
uint32_t ovu_ksc_5078_get_ivd_data_size(int32_t s32Index);
int32_t ovu_ksc_5078_get_ivd_size_clear(int32_t s32Index);
int32_t ovu_ksc_5078_clear_fp(int32_t s32Index);

/* For the layer's teardown, with the file I/O mutex held: a data stream still
 * open is flushed, with the integrity values of its finished blocks, and its
 * file closed, while the FILE record and its buffer stay valid (on /dev/null)
 * until the owner's own close, which then only releases them; in between,
 * writes and seeks on it fail. The owner's handle thus can neither
 * touch freed memory nor meet a later stream that reused the address. 0, or
 * -1 when the stream had to be closed outright. */
int32_t ovu_ksc_5078_retire_stream(FILE* pstData);

#ifdef __cplusplus
}
#endif

#endif
