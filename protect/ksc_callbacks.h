/* The encrypted storage callback set: every file of the muxer goes through
 * the protected file stream, and an output file named "path!side-dir" gets
 * its side file registered in the side directory; one that cannot be
 * registered does not open. Spill files (names ending in "tmp") are created
 * privately for their recording (bitstream/bs_spill.h). */
#ifndef MP4MUX_PROTECT_KSC_CALLBACKS_H
#define MP4MUX_PROTECT_KSC_CALLBACKS_H

#include <stddef.h>
#include <stdint.h>

#include "bitstream/bs_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Overwrites every slot of both tables with the encrypted set; the memory
 * table is the one both sets share. */
void ovu_ksc_5078_fill_callbacks(MemCallbacks* pstMem, FileCallbacks* pstFile);

void* ovu_ksc_5078_cb_open(const char* pszName, const char* pszMode, uint32_t u32CacheSize);
size_t ovu_ksc_5078_cb_read(void* pvBuf, size_t size, size_t count, void* pvFile);
int32_t ovu_ksc_5078_cb_seek(void* pvFile, int32_t s32Offset, int32_t s32Origin);
int32_t ovu_ksc_5078_cb_tell(void* pvFile);
int32_t ovu_ksc_5078_cb_seek64(void* pvFile, int64_t s64Offset, int32_t s32Origin);
int64_t ovu_ksc_5078_cb_tell64(void* pvFile);
int32_t ovu_ksc_5078_cb_close(void* pvFile);
int32_t ovu_ksc_5078_cb_eof(void* pvFile);
int32_t ovu_ksc_5078_cb_flush(void* pvFile);
int32_t ovu_ksc_5078_cb_sync(void* pvFile);
size_t ovu_ksc_5078_cb_write(const void* pvBuf, size_t size, size_t count, void* pvFile);
/* The remove rule of both sets (mp4mux_storage_remove): a spill name is
 * removed from its recording's spill directory, any other name as it is. */
int32_t ovu_ksc_5078_cb_remove(const char* pszName);
/* The truncate slot: OVU_Ksc_5078_ftruncate. */
int32_t ovu_ksc_5078_cb_truncate(void* pvFile, int64_t s64Size);

#ifdef __cplusplus
}
#endif

#endif
