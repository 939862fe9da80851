/*
 * Reads the realtime clock; 2 s and 5000 ns give 2000005.
 */
#include "platform/jp/jp_time.h"

#include <time.h>

extern "C" int64_t JP_GetTime(void) {
  struct timespec stNow = {};
  clock_gettime(CLOCK_REALTIME, &stNow);
  return static_cast<int64_t>(stNow.tv_sec) * 1000000 + stNow.tv_nsec / 1000;
}
