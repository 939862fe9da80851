/* Body of the hvcC box: the HEVC decoder configuration record, derived from
 * the VPS, SPS and PPS of an Annex B byte stream or copied when already
 * finished. */
#ifndef MP4MUX_CODEC_HVCC_H
#define MP4MUX_CODEC_HVCC_H

#include <stdint.h>

#include "engine/mux_inst.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the record through pstMuxInst->pstBs. 0 on success (also when the
 * data is too short to hold anything), AV_ERR_NULL_POINTER without an
 * instance, the write error when copying a finished record fails, and
 * AV_ERR_FAIL for every other failure. */
int32_t WriteBoxHvcc(MuxInst* pstMuxInst, const uint8_t* pbyData, uint32_t u32Length);

#ifdef __cplusplus
}
#endif

#endif
