/* Reading an H.264 elementary stream for the examples: the whole Annex B
 * file in memory, cut into access units (one MP4 sample each), with the
 * stream's first SPS and PPS and the picture size read from the SPS.
 * Nothing here is part of the library; it only feeds it. */
#ifndef OMX_MP4MUX_EXAMPLES_H264_STREAM_H
#define OMX_MP4MUX_EXAMPLES_H264_STREAM_H

#include <stddef.h>
#include <stdint.h>

/* One access unit: bytes [uOffset, uOffset + uSize) of the file, every NAL
 * unit behind its start code, as an encoder hands them out. */
typedef struct H264AccessUnit {
  size_t uOffset;
  size_t uSize;
  int bKey; /* holds an IDR picture: a sync frame */
} H264AccessUnit;

typedef struct H264Stream {
  uint8_t* pbyFile; /* the whole file */
  size_t uFileSize;
  uint8_t* pbyConfig; /* first SPS and PPS, each behind 00 00 00 01 */
  size_t uConfigSize;
  uint32_t u32Width; /* picture size from the SPS, in pixels */
  uint32_t u32Height;
  H264AccessUnit* pstUnits; /* in decoding order */
  size_t uUnitCount;
} H264Stream;

/* Frame rate the examples give the stream (an elementary stream carries no
 * times of its own). */
enum { H264_EXAMPLE_FPS = 30 };

/* Loads and cuts pszPath. 0, or -1 with a message on standard error. */
int h264StreamLoad(const char* pszPath, H264Stream* pstStream);
void h264StreamFree(H264Stream* pstStream);

/* Time of access unit u in milliseconds at H264_EXAMPLE_FPS. */
uint32_t h264UnitTimeMs(size_t u);

#endif
