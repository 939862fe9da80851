/* Storage callback sets: the memory and file tables through which the muxer
 * does all its memory and file work, either over the system library (the
 * plain set) or through the protected file stream (the encrypted set). */
#ifndef MP4MUX_COMPONENT_MUX_STORAGE_H
#define MP4MUX_COMPONENT_MUX_STORAGE_H

#include <stddef.h>
#include <stdint.h>

#include "bitstream/bs_types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { MUX_STORAGE_ENCRYPTED = 1 };

/* Overwrites every slot of both tables: mode 1 the encrypted set, any other
 * mode the plain set. Either table may be NULL. */
void SetCallback(uint32_t u32Mode, MemCallbacks* pstMem, FileCallbacks* pstFile);

#ifdef __cplusplus
}
#endif

/* Size of the path buffers of the storage sets. */
inline constexpr size_t kMuxStoragePathSize = 1024;

/* The plain set's open: a spill name (ending in "tmp", any case) creates
 * the file privately in the recording's own spill directory
 * (bitstream/bs_spill.h); any other name opens as it is. The remove rule
 * shared by both sets is mp4mux_storage_remove. */
void* muxPlainOpen(const char* pszName, const char* pszMode, uint32_t u32CacheSize);
/* The plain set's truncate slot: cuts a stdio stream's file to s64Size bytes
 * (never makes it longer), drops what stdio holds but could not write, and
 * leaves the position at the new end. 0 or -1. */
int32_t muxPlainTruncate(void* pvFile, int64_t s64Size);
int32_t muxRemove(const char* pszName);
/* The plain set with each output file written by a thread of its own: a
 * write copies into a queue of windows and returns, a sync is queued behind
 * them; flush, seek, read, truncate and close wait for the queue, and a
 * failed write is told, with its errno, by the next call that can fail.
 * Spill files and files opened for reading are written as by the plain set. */
void muxFillWriteThreadFiles(FileCallbacks* pstFile);

#endif
