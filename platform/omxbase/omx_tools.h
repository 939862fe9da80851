/* Allocation, checked arithmetic and time text helpers of the base
 * framework. */
#ifndef PLATFORM_OMXBASE_OMX_TOOLS_H
#define PLATFORM_OMXBASE_OMX_TOOLS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Zero-filled block of size bytes (calloc), NULL on failure or size 0.
 * Blocks are released with OmxTools_free_v (which is free()). */
void* OmxTools_malloc_v(size_t size);
/* NULL is ignored. */
void OmxTools_free_v(void* pMem);
/* memcpy/memset; return pDst. NULL pointers with a nonzero size do
 * nothing and return pDst. */
void* OmxTools_memcpy_v(void* pDst, const void* pSrc, size_t size);
void* OmxTools_memset_v(void* pDst, int s32Value, size_t size);

/* Sum or product; on overflow the type's maximum (all ones), so a checked
 * allocation size fails instead of wrapping. */
uint64_t OmxTools_check_add_ull(uint64_t u64A, uint64_t u64B);
uint32_t OmxTools_check_add_uii(uint32_t u32A, uint32_t u32B);
size_t OmxTools_check_mul_size_t(size_t a, size_t b);

/* Buffer size that always holds the text of
 * OmxTools_GetTime_StringUsingTimestamp (15 characters for years up to
 * 9999). */
#define OMXTOOLS_TIME_STRING_SIZE 32

/* Writes the local time of s64TimeUs (microseconds since the Unix epoch) as
 * "YYYYMMDD_HHMMSS" into pszText, which holds OMXTOOLS_TIME_STRING_SIZE
 * bytes. Returns pszText; NULL when pszText is NULL. A time that cannot be
 * converted gives "00000000_000000". */
char* OmxTools_GetTime_StringUsingTimestamp(char* pszText, int64_t s64TimeUs);

#ifdef __cplusplus
}
#endif

#endif
