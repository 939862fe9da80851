/* Clock of the message and list utility library. */
#ifndef PLATFORM_JP_JP_TIME_H
#define PLATFORM_JP_JP_TIME_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Current (wall-clock) time in microseconds since the Unix epoch. */
int64_t JP_GetTime(void);

#ifdef __cplusplus
}
#endif

#endif
