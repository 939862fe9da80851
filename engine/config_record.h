/* The engine's entries of the decoder configuration records: the body of
 * the avcC and hvcC boxes, written into the instance's output stream with
 * the instance's memory. The records themselves are built in codec/. */
#ifndef MP4MUX_ENGINE_CONFIG_RECORD_H
#define MP4MUX_ENGINE_CONFIG_RECORD_H

#include <stdint.h>

#include "engine/mux_inst.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the AVC record through pstMuxInst->pstBs. 0 on success (also when
 * the data is too short to hold anything), AV_ERR_NULL_POINTER without an
 * instance, AV_ERR_FAIL when the parameter sets are missing or unusable, or
 * the error of the first failing write. */
int32_t WriteBoxAvcc(MuxInst* pstMuxInst, const uint8_t* pbyData, uint32_t u32Length);

/* Writes the HEVC record through pstMuxInst->pstBs. 0 on success (also when
 * the data is too short to hold anything), AV_ERR_NULL_POINTER without an
 * instance, the write error when copying a finished record fails, and
 * AV_ERR_FAIL for every other failure. */
int32_t WriteBoxHvcc(MuxInst* pstMuxInst, const uint8_t* pbyData, uint32_t u32Length);

#ifdef __cplusplus
}
#endif

#endif
