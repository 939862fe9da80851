/* The open operation and the start of the output file. */
#ifndef MP4MUX_ENGINE_MUX_OPEN_H
#define MP4MUX_ENGINE_MUX_OPEN_H

#include <stdint.h>

#include "engine/mux_inst.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Seconds from 1904-01-01 (the file's epoch) to 1970-01-01. */
#define MUX_EPOCH_1904_OFFSET 2082844800u

/* Size of the moov box before any track is counted. */
#define MUX_MOOV_BASE_ESTIMATE 116u

/* Writes ftyp, the 16-byte free box and the head of mdat, and settles each
 * track's sample entry type, objectTypeIndication and the moov estimate.
 * 0 or a recorded negative code. */
int32_t MuxBeginSource(MuxInst* pstMuxInst);

/* Size of the esds box that carries u32ConfigSize bytes of decoder
 * configuration. */
uint32_t muxEsdsBoxSize(uint32_t u32ConfigSize);

#ifdef __cplusplus
}
#endif

#endif
