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
int32_t MuxFinishSource(MuxInst* pstMuxInst);
int32_t MuxDestroyInstance(MuxInst* pstMuxInst);

#ifdef __cplusplus
}
#endif

#endif
