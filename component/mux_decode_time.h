/* Decoding times for video whose buffers carry presentation times and come
 * in decoding order, as encoders with reordered pictures hand them over.
 *
 * A picture can be decoded no later than it is presented, and no earlier
 * than the pictures before it. With a reorder window of d pictures (at most
 * d pictures before one in decoding order follow it in presentation order),
 * the latest decoding time that keeps every later picture in time is the
 * (d+1)-th largest presentation time seen so far: each picture is then
 * decoded as late as the window allows. The first picture decodes at its own
 * presentation time, so the initial delay is 0; the few pictures that arrive
 * before the window is full decode 1 ms apart.
 *
 * The window is the one the stream declares, widened whenever a picture is
 * seen out of order by more than it; presentation times that jump back at a
 * sync picture (a restarted encoder) continue one picture spacing after the
 * latest presentation so far. */
#ifndef MP4MUX_COMPONENT_MUX_DECODE_TIME_H
#define MP4MUX_COMPONENT_MUX_DECODE_TIME_H

#include <stdint.h>

/* Deepest window kept: the largest decoded picture buffer of either codec. */
inline constexpr uint32_t kMuxMaxReorderDepth = 16;

struct DecodeTimeState {
  uint32_t u32Depth;
  uint32_t u32Kept;                            /* entries of as64Latest in use */
  int64_t as64Latest[kMuxMaxReorderDepth + 1]; /* largest presentation times, descending */
  uint8_t bStarted;
  int64_t s64LastDecode;
  int64_t s64LastPresent; /* of the previous picture */
  int64_t s64MaxPresent;
  int64_t s64Spacing; /* smallest step between pictures, 0 while unknown */
  int64_t s64Shift;   /* added to the times given after a restart */
};

/* One picture's times, in the unit of the times given. */
struct DecodeTime {
  int64_t s64Decode;
  int64_t s64Present;
};

/* Starts a stream with a declared window (larger values are cut to
 * kMuxMaxReorderDepth). */
void SF_DecodeTimeReset(DecodeTimeState* pstState, uint32_t u32Depth);

/* The next picture in decoding order: decoding times rise strictly and never
 * pass the presentation times. The presentation time given is kept unless a
 * picture comes later than any window allows, which moves it forward to its
 * decoding time. */
DecodeTime SF_DecodeTimeNext(DecodeTimeState* pstState, int64_t s64Present, uint8_t bSync);

#endif
