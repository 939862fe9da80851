/*
 * Thin wrappers over the C library plus arithmetic that saturates instead of wrapping, so the
 * framework can rely on zeroed memory and on oversized requests failing.
 */
#include "platform/omxbase/omx_tools.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <limits>

// Size 0 is answered here because calloc may return either null or a unique pointer for it.
extern "C" void* OmxTools_malloc_v(size_t size) { return size ? calloc(1, size) : nullptr; }

extern "C" void OmxTools_free_v(void* pMem) { free(pMem); }

extern "C" void* OmxTools_memcpy_v(void* pDst, const void* pSrc, size_t size) {
  if (pDst && pSrc && size) memcpy(pDst, pSrc, size);
  return pDst;
}

extern "C" void* OmxTools_memset_v(void* pDst, int s32Value, size_t size) {
  if (pDst && size) memset(pDst, s32Value, size);
  return pDst;
}

// The builtin returns true on overflow. In 32 bits, 0xFFFFFFFF + 1 therefore gives 0xFFFFFFFF
// rather than 0.
template <typename T>
static T SaturatingAdd(T a, T b) {
  T sum;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<T>::max() : sum;
}

extern "C" uint64_t OmxTools_check_add_ull(uint64_t u64A, uint64_t u64B) { return SaturatingAdd(u64A, u64B); }

extern "C" uint32_t OmxTools_check_add_uii(uint32_t u32A, uint32_t u32B) { return SaturatingAdd(u32A, u32B); }

extern "C" size_t OmxTools_check_mul_size_t(size_t a, size_t b) {
  size_t product;
  return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<size_t>::max() : product;
}

extern "C" char* OmxTools_GetTime_StringUsingTimestamp(char* pszText, int64_t s64TimeUs) {
  if (!pszText) return nullptr;
  // Floor division, so a time just before the epoch names the second it falls in.
  int64_t s64Seconds = s64TimeUs / 1000000;
  // Division truncates toward zero: -1 microsecond gives 0 seconds with remainder -1, which this
  // step corrects to second -1.
  if (s64TimeUs % 1000000 < 0) s64Seconds--;
  time_t tSeconds = static_cast<time_t>(s64Seconds);
  struct tm stLocal = {};
  if (!localtime_r(&tSeconds, &stLocal)) {
    snprintf(pszText, OMXTOOLS_TIME_STRING_SIZE, "00000000_000000");
    return pszText;
  }
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 print as 202403.
  snprintf(pszText, OMXTOOLS_TIME_STRING_SIZE, "%04ld%02d%02d_%02d%02d%02d", static_cast<long>(stLocal.tm_year) + 1900,
           stLocal.tm_mon + 1, stLocal.tm_mday, stLocal.tm_hour, stLocal.tm_min, stLocal.tm_sec);
  return pszText;
}
