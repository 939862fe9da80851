/* Sample tables: one buffered stream per table kind of a track (and per
 * private box table), kept in a slice of the instance's table memory and
 * spilled to a temporary file when the slice overflows. */
#ifndef MP4MUX_ENGINE_SAMPLE_TABLE_H
#define MP4MUX_ENGINE_SAMPLE_TABLE_H

#include <stdint.h>

#include "bitstream/bs_types.h"
#include "engine/mux_inst.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SAMPLE_TABLE_PATH_SIZE 512
#define SAMPLE_TABLE_NAME_SIZE 256

struct SampleTable {
  Bitstream stBs;
  char szPath[SAMPLE_TABLE_PATH_SIZE];
  /* decoding-time and composition-offset tables */
  uint32_t u32RunCount;
  int32_t s32RunDelta;
  int32_t s32EntryNum; /* -1 until the first run is opened */
  uint32_t u32EntrySampleSum;
  /* sync-sample table */
  uint32_t u32SyncNum;
  /* private box table */
  uint32_t u32DataSize;
};

int32_t init_track_tables(MuxInst* pstMuxInst, MuxTrack* pstTrack, uint8_t* pbyRegion, uint32_t u32Share);
int32_t init_stco_table(MuxInst* pstMuxInst, MuxTrack* pstTrack, uint8_t* pbyRegion, uint32_t u32Size);
int32_t init_stsz_table(MuxInst* pstMuxInst, MuxTrack* pstTrack, uint8_t* pbyRegion, uint32_t u32Size);
int32_t init_stts_table(MuxInst* pstMuxInst, MuxTrack* pstTrack, uint8_t* pbyRegion, uint32_t u32Size);
int32_t init_ctts_table(MuxInst* pstMuxInst, MuxTrack* pstTrack, uint8_t* pbyRegion, uint32_t u32Size);
int32_t init_stss_table(MuxInst* pstMuxInst, MuxTrack* pstTrack, uint8_t* pbyRegion, uint32_t u32Size);
int32_t init_one_sample_table(MuxInst* pstMuxInst, uint32_t u32Index);

#ifdef __cplusplus
}
#endif

#endif
