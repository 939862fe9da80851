/* The instance operations behind the engine's entry. */
#ifndef MP4MUX_ENGINE_MUX_OPS_H
#define MP4MUX_ENGINE_MUX_OPS_H

#include "engine/mux_inst.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Open: sources, tracks, tables, creation time, private box tables, file start. */
int32_t mux_open(MuxInst* pstMuxInst, MuxOpenParam* pstOpen);
int32_t MuxPutOneFrame(MuxInst* pstMuxInst, MuxFrame* pstFrame);
/* Appends private data to the matching private box table. */
int32_t put_private_data(MuxInst* pstMuxInst, PrivBoxTable* pstData);
/* Appends u32Size bytes (at most INT32_MAX) to the stream of private box
 * table u32Table, which must have one. 0 or the stream's code. */
int32_t muxAppendPrivate(MuxInst* pstMuxInst, uint32_t u32Table, const uint8_t* pbyData, uint32_t u32Size);
int32_t MuxFinishSource(MuxInst* pstMuxInst);
int32_t MuxDestroyInstance(MuxInst* pstMuxInst);

#ifdef __cplusplus
}
#endif

#endif
