/* The sample description box of a track: one visual or audio sample entry
 * with its codec-specific box. */
#ifndef MP4MUX_ENGINE_SAMPLE_DESC_H
#define MP4MUX_ENGINE_SAMPLE_DESC_H

#include <stdint.h>

#include "engine/mux_inst.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Nesting depth of stsd in the box trace (moov is 0). */
#define STSD_TRACE_DEPTH 5

/* The descriptor length that no longer fits the four-byte expandable form. */
#define ESDS_MAX_DESCRIPTOR_LENGTH (1u << 28)

int32_t write_stsd_box(MuxInst* pstMuxInst, MuxTrack* pstTrack);
int32_t write_sample_desc_table(MuxInst* pstMuxInst, MuxTrack* pstTrack);
int32_t write_video_media(MuxInst* pstMuxInst, MuxTrack* pstTrack);
int32_t write_audio_media(MuxInst* pstMuxInst, MuxTrack* pstTrack);
int32_t write_esds_box(MuxInst* pstMuxInst, MuxTrack* pstTrack);
int32_t write_descriptor(MuxInst* pstMuxInst, uint32_t u32Tag, uint32_t u32Length);
int32_t write_glbl_box(MuxInst* pstMuxInst, const uint8_t* pbyData, uint32_t u32Size);

#ifdef __cplusplus
}
#endif

#endif
