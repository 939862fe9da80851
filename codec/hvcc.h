/* Body of the hvcC box: the HEVC decoder configuration record, derived from
 * the VPS, SPS and PPS of an Annex B byte stream or copied when already
 * finished. */
#ifndef MP4MUX_CODEC_HVCC_H
#define MP4MUX_CODEC_HVCC_H

#include <stdint.h>

#include "bitstream/bs_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the record into pstBs; the working record lives in memory of
 * pstMem for the call only. A failing write is recorded in the stream's
 * error trail (pstBs->pstLastError); a record that cannot be built records
 * nothing there, so that the caller can leave it out and carry on. 0 on
 * success (also when the data is too short to hold anything),
 * AV_ERR_NULL_POINTER without a stream or memory table, the write error when
 * copying a finished record fails, and AV_ERR_FAIL for every other failure. */
int32_t codecWriteHvcc(Bitstream* pstBs, MemCallbacks* pstMem, const uint8_t* pbyData, uint32_t u32Length);

#ifdef __cplusplus
}
#endif

#endif
