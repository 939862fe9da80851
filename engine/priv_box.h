/* The caller's private boxes inside moov, grouped by the type of their
 * outermost box. */
#ifndef MP4MUX_ENGINE_PRIV_BOX_H
#define MP4MUX_ENGINE_PRIV_BOX_H

#include <stdint.h>

#include "engine/mux_inst.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0 also after a failed group box (its marks stay in the last-error record);
 * AV_ERR_INSUFFICIENT_MEMORY when the working array cannot be allocated,
 * AV_ERR_NULL_POINTER without an instance. */
int32_t write_priv_boxes(MuxInst* pstMuxInst);
int32_t write_priv_box_depth1_only(MuxInst* pstMuxInst, uint32_t u32Table);
int32_t write_priv_box_curr_depth(MuxInst* pstMuxInst, uint32_t u32Table, uint32_t u32Level);

#ifdef __cplusplus
}
#endif

#endif
