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

/* Size of the path buffers of the plain open and the remove rule. */
inline constexpr size_t kMuxStoragePathSize = 1024;

/* Path the plain set opens for a name: "/tmp/<name>" for a name ending in
 * "tmp" (any case, at least 4 characters), else the name. false when the
 * path does not fit the buffer whole. */
bool mux_plain_open_path(const char* pszName, char (&aszPath)[kMuxStoragePathSize]);
/* Path the remove rule removes: "/tmp/<name>" for a name holding "tmp", else
 * the name; false when it does not fit. */
bool mux_remove_path(const char* pszName, char (&aszPath)[kMuxStoragePathSize]);

/* The plain set's open and the remove rule shared by both sets. */
void* mux_plain_open(const char* pszName, const char* pszMode, uint32_t u32CacheSize);
int32_t mux_remove(const char* pszName);

#endif
