/* Recovery checkpoints: records inside mdat, which no sample references,
 * that describe the recording and list every sample written since the record
 * before. A recording cut short (killed, power lost) is finished later from
 * them (engine/mux_repair.h).
 *
 * Record layout, all integers big-endian:
 *   16  marker (kCheckpointMarker)
 *    4  format version (1)
 *    4  record size in bytes, marker to CRC inclusive
 *    4  recording id (the same in every record of one file)
 *    4  sequence number, 0 for the first record
 *    8  file offset of the previous record (0 for the first)
 *    4  section count
 *   then sections: 4 type, 4 payload size, payload
 *    4  CRC-32 (IEEE 802.3) over every byte before it
 * Sections:
 *   MUX_CKPT_DESCRIPTION: the recording (first record, and again whenever a
 *     track's decoder configuration changed): creation time, mdat position,
 *     open options, brand record, tracks, private box tables;
 *   MUX_CKPT_SAMPLES: one track's samples (slot, count, then per sample
 *     file offset 8, size 4, decoding time 4, composition offset 4, flags 4);
 *   MUX_CKPT_PRIVATE: bytes appended to one private box table (index, bytes).
 * A reader skips sections of a type it does not know. */
#ifndef MP4MUX_ENGINE_MUX_CHECKPOINT_H
#define MP4MUX_ENGINE_MUX_CHECKPOINT_H

#include <stddef.h>
#include <stdint.h>

#include "engine/mux_crc32.h"
#include "engine/mux_inst.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  MUX_CKPT_MARKER_SIZE = 16,
  MUX_CKPT_VERSION = 1,
  MUX_CKPT_HEADER_SIZE = 44, /* marker to section count */
  MUX_CKPT_CRC_SIZE = 4,
  MUX_CKPT_SECTION_HEAD = 8,
  MUX_CKPT_SAMPLE_SIZE = 24,
  MUX_CKPT_DEFAULT_INTERVAL_MS = 1000,
  MUX_CKPT_MAX_RECORD = 64 * 1024 * 1024
};

enum { MUX_CKPT_DESCRIPTION = 1, MUX_CKPT_SAMPLES = 2, MUX_CKPT_PRIVATE = 3 };

/* Offsets inside the record header. */
enum {
  MUX_CKPT_AT_VERSION = 16,
  MUX_CKPT_AT_SIZE = 20,
  MUX_CKPT_AT_ID = 24,
  MUX_CKPT_AT_SEQUENCE = 28,
  MUX_CKPT_AT_PREVIOUS = 32,
  MUX_CKPT_AT_SECTIONS = 40
};

extern const uint8_t g_abyMuxCheckpointMarker[MUX_CKPT_MARKER_SIZE];

/* Called by the open when MUX_OPT_CHECKPOINT is set, after the file start:
 * keeps what the first record describes. 0 or a recorded code. */
int32_t muxCheckpointOpen(MuxInst* pstMuxInst, const MuxOpenParam* pstOpen);
/* Before a frame of decoding time u32Timestamp: writes the record when an
 * interval of media time has passed and there is something to list; then,
 * when at least half an interval of wall time has passed since the open or
 * the last sync, flushes and syncs the output. 0 or a recorded code. */
int32_t muxCheckpointBeforeFrame(MuxInst* pstMuxInst, uint32_t u32Timestamp);
/* A sample whose payload and entries were taken. */
int32_t muxCheckpointNoteSample(MuxInst* pstMuxInst, const MuxTrack* pstTrack, int64_t s64Offset, uint32_t u32Size,
                                const MuxFrame* pstFrame);
/* Bytes appended to private box table u32Table. */
int32_t muxCheckpointNotePrivate(MuxInst* pstMuxInst, uint32_t u32Table, const uint8_t* pbyData, uint32_t u32Size);
void muxCheckpointClose(MuxInst* pstMuxInst);

/* The wall clock the sync rule reads: a monotonic count of microseconds.
 * NULL restores CLOCK_MONOTONIC. Process-wide; for tests that drive time. */
typedef uint64_t (*MuxCheckpointClockFn)(void);
void muxCheckpointSetClock(MuxCheckpointClockFn pfnNowUs);

#ifdef __cplusplus
}
#endif

#endif
