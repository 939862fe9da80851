/* The HEVC configuration record's working form, and the parses of the VPS,
 * SPS and PPS that fill its summary fields. */
#ifndef MP4MUX_CODEC_HEVC_PARSE_H
#define MP4MUX_CODEC_HEVC_PARSE_H

#include <stdint.h>

#include "bitstream/bs_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HVCC_ARRAY_NUM 3

typedef struct HvccArray {
  uint8_t u8ArrayCompleteness;
  uint8_t u8NalUnitType;
  uint16_t u16NumNalus;
  uint16_t u16NalUnitLength;
  const uint8_t* pbyNalUnit; /* inside the caller's data, from the NAL header on */
} HvccArray;

typedef struct HvccRecord {
  uint8_t u8ConfigurationVersion;
  uint8_t u8GeneralProfileSpace;
  uint8_t u8GeneralTierFlag;
  uint8_t u8GeneralProfileIdc;
  uint32_t u32GeneralProfileCompatibilityFlags;
  uint64_t u64GeneralConstraintIndicatorFlags; /* 48 bits used */
  uint8_t u8GeneralLevelIdc;
  uint16_t u16MinSpatialSegmentationIdc;
  uint8_t u8ParallelismType;
  uint8_t u8ChromaFormat;
  uint8_t u8BitDepthLumaMinus8;
  uint8_t u8BitDepthChromaMinus8;
  uint16_t u16AvgFrameRate;
  uint8_t u8ConstantFrameRate;
  uint8_t u8NumTemporalLayers;
  uint8_t u8TemporalIdNested;
  uint8_t u8LengthSizeMinusOne;
  uint8_t u8NumOfArrays;
  HvccArray astArray[HVCC_ARRAY_NUM];
} HvccRecord;

/* Starting values: version 1, all compatibility and constraint flags set,
 * min_spatial_segmentation_idc 4097 (none seen), 4-byte lengths. */
void hevcRecordInit(HvccRecord* pstRec);

/* Each parse takes a unit's bytes after its two header bytes (emulation
 * prevention still in place), unescapes them into scratch memory of pstMem
 * and reads only inside it. 0 on success; AV_ERR_INSUFFICIENT_MEMORY when
 * the scratch cannot be allocated; AV_ERR_FAIL when a count exceeds its
 * syntax limit or the fields run past the unit; the SPS parse also
 * AV_ERR_INVALID_PARAMETER for a picture size outside 1 to 16888. */
int32_t hevc_parse_vps(MemCallbacks* pstMem, HvccRecord* pstRec, const uint8_t* pbyUnit, uint32_t u32Length);
int32_t hevc_parse_sps(MemCallbacks* pstMem, HvccRecord* pstRec, const uint8_t* pbyUnit, uint32_t u32Length);
int32_t hevc_parse_pps(MemCallbacks* pstMem, HvccRecord* pstRec, const uint8_t* pbyUnit, uint32_t u32Length);

/* Removes emulation-prevention bytes; returns the payload length. pbyOut
 * holds at least u32Length bytes. */
uint32_t hevcUnescape(const uint8_t* pbyIn, uint32_t u32Length, uint8_t* pbyOut);

#ifdef __cplusplus
}
#endif

#endif
