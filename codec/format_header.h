/* Readers of little-endian wave format and bitmap information headers into
 * the caller's format records. */
#ifndef MP4MUX_CODEC_FORMAT_HEADER_H
#define MP4MUX_CODEC_FORMAT_HEADER_H

#include <stdint.h>

#include "bitstream/bs_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* pbyExtra points into the header bytes given to the reader; the record
 * never owns it. */
typedef struct WaveFormatRec {
  uint32_t u32Reserved0;
  uint32_t u32SamplesPerSec;
  uint32_t u32BitsPerSample;
  uint32_t u32Channels;
  uint32_t u32FormatTag;
  const uint8_t* pbyExtra;
  uint32_t u32ExtraSize;
  uint32_t u32Reserved1;
  uint32_t u32BlockAlign;
  uint32_t u32AvgBytesPerSec;
} WaveFormatRec;

typedef struct BitmapFormatRec {
  uint32_t u32Reserved0;
  uint32_t u32Width;
  uint32_t u32Height;
  uint32_t u32Reserved1;
  uint32_t u32Compression;
  const uint8_t* pbyExtra;
  uint32_t u32ExtraSize;
} BitmapFormatRec;

/* 0 (also when the header is too short to read, record unchanged) or
 * AV_ERR_NULL_POINTER. */
int32_t mp4mux_set_wave_format(MemCallbacks* pstMem, const uint8_t* pbyData, uint32_t u32Length,
                               WaveFormatRec* pstFormat);

/* 0 (also when the header is too short, record unchanged),
 * AV_ERR_NULL_POINTER, or AV_ERR_INVALID_PARAMETER for a header whose size
 * field is below 40 bytes. */
int32_t mp4mux_set_bitmap_format(MemCallbacks* pstMem, const uint8_t* pbyData, uint32_t u32Length,
                                 BitmapFormatRec* pstFormat);

#ifdef __cplusplus
}
#endif

#endif
