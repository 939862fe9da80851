/* The end of a recording: table flush, the mdat size and the whole moov box
 * with the movie and track headers. MuxFinishSource itself is declared with
 * the other instance operations (engine/mux_ops.h). */
#ifndef MP4MUX_ENGINE_MUX_TRAILER_H
#define MP4MUX_ENGINE_MUX_TRAILER_H

#include <stdint.h>

#include "engine/mux_inst.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The fixed notice of the cprt box; the box carries it with its terminator. */
#define MUX_CPRT_NOTICE "Copyright (c) the MP4 recording engine. All rights reserved."

/* Everything of the finish but the last write-out. */
int32_t write_trailer(MuxInst* pstMuxInst);
/* moov from its header to the private boxes; *ps64MoovPos receives its start. */
int32_t write_moov_box(MuxInst* pstMuxInst, int64_t* ps64MoovPos);

#ifdef __cplusplus
}
#endif

#endif
