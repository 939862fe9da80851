/* The sample table box of a track and the copying of the recorded tables
 * (from their caches or spill files) into the output. */
#ifndef MP4MUX_ENGINE_STBL_WRITE_H
#define MP4MUX_ENGINE_STBL_WRITE_H

#include <stdint.h>

#include "engine/mux_inst.h"
#include "engine/sample_table.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Nesting depth of stbl in the box trace (moov is 0). */
#define STBL_TRACE_DEPTH 4

int32_t write_stbl_box(MuxInst* pstMuxInst, MuxTrack* pstTrack);
int32_t write_stsc_box(MuxInst* pstMuxInst);
int32_t write_stco_box(MuxInst* pstMuxInst, MuxTrack* pstTrack);
int32_t write_stsz_box(MuxInst* pstMuxInst, MuxTrack* pstTrack);
int32_t write_stts_box(MuxInst* pstMuxInst, MuxTrack* pstTrack);
int32_t write_stss_box(MuxInst* pstMuxInst, MuxTrack* pstTrack);
int32_t write_ctts_box(MuxInst* pstMuxInst, MuxTrack* pstTrack);

/* Copies the first u32Length bytes of a table (or private data stream) to
 * the output, reading through a copy of its stream record. */
int32_t write_table_data(MuxInst* pstMuxInst, SampleTable* pstTable, uint32_t u32Length);

/* Rewrites the tkhd and mdhd durations with the track's u32LastTimestamp,
 * each in the width its box was written with for u32OldDuration. */
int32_t update_duration(MuxInst* pstMuxInst, MuxTrack* pstTrack, uint32_t u32OldDuration);

#ifdef __cplusplus
}
#endif

#endif
