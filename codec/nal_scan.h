/* Start-code scanning: the one search for 00 00 01 that the engine's frame
 * intake, the AVC and HEVC record writers and the tools' stream splitter
 * share. */
#ifndef MP4MUX_CODEC_NAL_SCAN_H
#define MP4MUX_CODEC_NAL_SCAN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum NalCodec { NAL_CODEC_AVC = 0, NAL_CODEC_HEVC = 1 } NalCodec;

enum { AVC_NAL_SPS = 7, AVC_NAL_PPS = 8, HEVC_NAL_VPS = 32, HEVC_NAL_SPS = 33, HEVC_NAL_PPS = 34 };

/* A parameter set found in a byte stream: the offset of its first start-code
 * byte and its length including the start code. */
typedef struct NalUnitSpan {
  uint32_t u32Start;
  uint32_t u32Length;
} NalUnitSpan;

/* Where the first 00 00 01 at or after u64From begins, or u64Length when
 * none lies wholly inside the data. Vector compares test a block of
 * positions at a time, so it reads the data at memory speed. */
uint64_t nalNextStartCode(const uint8_t* pbyData, uint64_t u64Length, uint64_t u64From);

/* Finds the first start code (00 00 01 or 00 00 00 01, the short form
 * tested first at each position) lying wholly inside the buffer. Returns 1
 * with its position and length, or 0 when there is none. */
int32_t nalFindStartCode(const uint8_t* pbyData, uint32_t u32Length, uint32_t* pu32Pos, uint32_t* pu32CodeLen);

/* 1 when the data begins with 00 00 00 01 or 00 00 01. */
int32_t nalIsAnnexb(const uint8_t* pbyData, uint32_t u32Length);

/* Finds the last unit of a run of units of the wanted type; it ends at the
 * next start code of another type or at the end of the data. 1 when found
 * with a non-zero length, 0 otherwise. */
int32_t nalFindUnit(const uint8_t* pbyData, uint32_t u32Length, NalCodec eCodec, uint32_t u32Type,
                    NalUnitSpan* pstSpan);

/* Length of the start code at the head of a found unit: 3 or 4. */
uint32_t nalStartCodeSize(const uint8_t* pbyUnit);

#ifdef __cplusplus
}
#endif

#endif
