/* Operations shared by every box writer of the engine. */
#ifndef MP4MUX_ENGINE_BOX_WRITE_H
#define MP4MUX_ENGINE_BOX_WRITE_H

#include <stdint.h>

#include "bitstream/bs_types.h"
#include "engine/mux_inst.h"

#ifdef __cplusplus
extern "C" {
#endif

int32_t write_box_id(Bitstream* pstBs, const char* pszType);
/* Moves the output stream for a back-patch, as mp4mux_bs_write_fseek_reset
 * does. The stream reports a failing seek callback only through its
 * result; it is recorded here as AV_ERR_FILE_SEEK (detail: the target), so
 * that no caller carries on writing a patch into the wrong place. */
int32_t seekForPatch(Bitstream* pstBs, int64_t s64Pos);
int64_t update_file_pos(Bitstream* pstBs, int64_t s64StartPos);
int32_t update_box_size(Bitstream* pstBs, int64_t s64StartPos, uint32_t* pu32DeferredSize);
int32_t write_xdhd_box_timeinfo(MuxInst* pstMuxInst, uint64_t u64Time, uint32_t u32Version);
int32_t add_stts_entry(MuxTrack* pstTrack, uint32_t u32Timestamp);

#ifdef __cplusplus
}
#endif

#endif
