/* Frame intake: one encoded frame of one track into mdat and its entries
 * into the track's sample tables (MuxPutOneFrame, declared with the other
 * instance operations). */
#ifndef MP4MUX_ENGINE_MUX_FRAME_H
#define MP4MUX_ENGINE_MUX_FRAME_H

#include <stdint.h>

#include "engine/mux_ops.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the sample tables will add to moov as they stand (the part of the
 * estimated file size that grows with the frames). */
uint32_t muxMoovTableEstimate(MuxInst* pstMuxInst);

/* The 2-byte AAC Low Complexity audio specific configuration for a rate of
 * the MPEG-4 sampling frequency table; 0 when the rate is not in it. */
/* The table entries and counts of one sample whose payload (u32Size bytes
 * at s64Offset) is in mdat: taken whole or, on a failed append, not at all.
 * 0 or the recorded code. Frame intake and repair share it. */
int32_t muxFrameAddEntries(MuxInst* pstMuxInst, MuxTrack* pstTrack, const MuxFrame* pstFrame, int64_t s64Offset,
                           uint32_t u32Size);

int32_t muxAacLcConfig(uint32_t u32SampleRate, uint32_t u32Channels, uint8_t abyConfig[2]);

#ifdef __cplusplus
}
#endif

#endif
