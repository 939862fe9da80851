/* Body of the avcC box: the AVC decoder configuration record, built from the
 * SPS and PPS of an Annex B byte stream or copied when already finished. */
#ifndef MP4MUX_CODEC_AVCC_H
#define MP4MUX_CODEC_AVCC_H

#include <stdint.h>

#include "bitstream/bs_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the record into pstBs. A failing write is recorded in the stream's
 * error trail (pstBs->pstLastError); a record that cannot be built records
 * nothing there, so that the caller can leave it out and carry on. 0 on
 * success (also when the data is too short to hold anything),
 * AV_ERR_NULL_POINTER without a stream, AV_ERR_FAIL when the parameter sets
 * are missing or unusable, or the error of the first failing write. */
int32_t codecWriteAvcc(Bitstream* pstBs, const uint8_t* pbyData, uint32_t u32Length);

#ifdef __cplusplus
}
#endif

#endif
