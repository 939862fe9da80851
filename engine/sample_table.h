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

/* Closes the table's stream (removing its spill file) and frees the record;
 * the pointer is cleared. */
void closeSampleTable(MuxInst* pstMuxInst, SampleTable** ppstTable);

/* Moves the table's end back to s64Pos, a position at or before its current
 * end, so that the bytes of an entry that could not be completed are
 * dropped; later appends overwrite them. Result 0 or the seek's error. */
int32_t sampleTableTakeBack(SampleTable* pstTable, int64_t s64Pos);

/* Reads u32Length bytes of the table from u64Offset on into pbyOut, from
 * its file and from what its window holds unwritten alike. The stream is
 * left as it was: the file is put back where the stream expects it.
 * 0, or a negative code. */
int32_t sampleTableRead(SampleTable* pstTable, uint64_t u64Offset, uint32_t u32Length, uint8_t* pbyOut);

/* Makes s64Pos, at or before the table's end, its new end: the entries
 * after it are dropped, without writing anything out. 0 or the seek's
 * negative result. */
int32_t sampleTableSetEnd(SampleTable* pstTable, int64_t s64Pos);

/* Appends one run entry (be32 count, be32 value) whole or not at all:
 * a failed write takes back what was written of it. 0 or the error. */
int32_t sampleTablePutRun(SampleTable* pstTable, uint32_t u32Count, int32_t s32Value);

/* A run value in milliseconds converted to a track timescale, rounded to
 * the nearest unit (signed 64-bit, division truncating toward zero). */
int32_t sampleTableScaleDelta(int32_t s32DeltaMs, uint32_t u32TimeScale);

#ifdef __cplusplus
}

/* The file positions of a track's samples, read one after the other, from
 * chunk offsets recorded in 4 bytes (MUX_OPT_STCO32) in a file that may
 * have outgrown 32 bits: positions only grow, by less than 4 GiB from one
 * sample of a track to the next, so each wrap of the low half adds 2^32. */
struct MuxOffsetWidener {
  uint64_t u64High = 0;
  uint32_t u32PrevLow = 0;
  uint64_t widen(uint32_t u32Low) {
    if (u32Low < u32PrevLow) u64High += 1ull << 32;
    u32PrevLow = u32Low;
    return u64High | u32Low;
  }
};
#endif

#endif
