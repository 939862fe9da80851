/* A recording whose write failed (a full card, a failing medium, a spill
 * directory that filled): the instance takes no more frames, and the finish
 * ends the file with every frame whose bytes reached it whole. The partly
 * written frame is dropped; when moov does not fit behind the frames, mdat
 * is cut back at a frame boundary (the truncate slot) until it does. The
 * finish then returns the code of the failed write. */
#ifndef MP4MUX_ENGINE_MUX_SALVAGE_H
#define MP4MUX_ENGINE_MUX_SALVAGE_H

#include <stdint.h>

#include "engine/mux_inst.h"

#ifdef __cplusplus
extern "C" {
#endif

/* True once a write of the instance failed. */
int32_t muxWriteFailed(const MuxInst* pstMuxInst);

/* Called with the result of a failed intake step: when the record holds a
 * write failure, the instance stops taking frames. Returns s32Ret. */
int32_t muxNoteWriteFailure(MuxInst* pstMuxInst, int32_t s32Ret);

/* The answer to a frame or private data after the failure: the failure's
 * code, with a record that says why. */
int32_t muxRefuseAfterFailure(MuxInst* pstMuxInst);

/* The finish: pfnFinish (the trailer and its last write-out) as usual; after
 * a failed write, before it or in it, the file is ended with what was
 * written, and the failure's code comes back. */
int32_t muxFinishWithSalvage(MuxInst* pstMuxInst, int32_t (*pfnFinish)(MuxInst*));

/* The failure for MP4MUXOP_GET_WRITE_FAILURE. */
void muxGetWriteFailure(const MuxInst* pstMuxInst, MuxWriteFailure* pstOut);

#ifdef __cplusplus
}
#endif

#endif
