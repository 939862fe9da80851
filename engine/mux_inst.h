/* The engine's records for one output file and its tracks. */
#ifndef MP4MUX_ENGINE_MUX_INST_H
#define MP4MUX_ENGINE_MUX_INST_H

#include <stdint.h>

#include "bitstream/bs_types.h"
#include "common/mp4mux_error.h"
#include "engine/mp4mux.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MUX_MAX_TRACKS 31

typedef struct SampleTable SampleTable;

typedef struct MuxTrack {
  uint32_t u32TrackId;
  uint32_t u32StreamType;
  uint8_t* pbyCodecPrivate;
  uint32_t u32CodecPrivateSize;
  uint32_t u32Fourcc;
  uint32_t u32TimeScale;
  union {
    uint32_t u32Width;
    uint32_t u32SampleRate;
  };
  union {
    uint32_t u32Height;
    uint32_t u32BitsPerSample;
  };
  union {
    uint32_t u32VideoExtra;
    uint32_t u32Channels;
  };
  uint32_t u32FormatTag;
  SampleTable* pstStco;
  SampleTable* pstStsz;
  SampleTable* pstStts;
  SampleTable* pstCtts;
  SampleTable* pstStss;
  uint32_t u32CttsUsed;
  uint32_t u32AnnexB;
  uint64_t u64LastTimestamp;
  uint32_t u32LastTimestamp;
  uint64_t u64CreationTime;
  uint32_t u32SampleCount;
  uint32_t u32Language;
  uint32_t u32ObjectType;
  uint32_t u32Bitrate;
  uint32_t u32MinBitrate;
  uint32_t u32MaxBitrate;
  uint32_t u32HandlerKind;
  int64_t s64TrakPos;
  uint32_t u32TrakSizePending;
  uint64_t u64TotalBytes;
  int64_t s64TkhdDurationPos;
  int64_t s64MdhdDurationPos;
  /* Earliest and latest composition times (ms) of a video track recorded
   * with composition offsets; for its edit list. */
  uint32_t u32FirstPresentation;
  uint32_t u32LastPresentation;
} MuxTrack;

typedef struct MuxInst {
  MemCallbacks stMemCb;
  FileCallbacks stFileCb;
  void* apvFileCbReserved[3];
  LastError stLastError;
  Bitstream stOutBs;
  Bitstream* pstBs;
  MuxTrack* apstTrack[MUX_MAX_TRACKS + 1];
  uint32_t u32TrackNum;
  uint32_t u32BrandKind;
  int64_t s64MdatPos;
  uint64_t u64MdatDataSize;
  uint32_t u32MoovSizeEstimate;
  uint64_t u64EstimatedFileSize;
  const char* pszFileName;
  uint32_t u32HasVideo;
  uint32_t u32HasAudio;
  MuxFtypInfo* pstFtypInfo;
  uint64_t u64CreationTime;
  uint32_t u32PrivBoxTableNum;
  PrivBoxTable* pstPrivBoxTable;
  SampleTable** ppstPrivBoxTableList;
  uint32_t u32OutCacheSize;
  uint32_t u32TableCacheSize;
  uint8_t* pbyCacheMem;
  uint32_t u32CacheMemSize;
  uint32_t u32VideoTableShare;
  uint32_t u32AudioTableShare;
  uint8_t* pbyVideoTableMem;
  uint8_t* pbyAudioTableMem;
  int32_t s32Stco32;
  int32_t s32UseCtts;
  int32_t s32WriteCprt;
  int32_t s32WriteUdta;
  uint32_t u32EndTime;
  struct MuxCheckpoint* pstCheckpoint; /* recovery checkpoints (engine/mux_checkpoint.h), or NULL */
  uint64_t u64CheckpointBytes;         /* bytes of the checkpoint records in mdat */
  int32_t s32EditList;
  /* A write of the file failed: the record as the failure left it (code 0
   * until then), the system's error number, whether the file was finished
   * with what was written, and where moov ended. */
  LastError stWriteFailure;
  int32_t s32WriteErrno;
  uint32_t u32FinishedAfterFailure;
  int64_t s64MoovEnd;
} MuxInst;

/* The callback block of the instance's streams is its first two tables. */
static inline BsCallbacks* muxCallbacks(MuxInst* pstMuxInst) { return (BsCallbacks*)(void*)pstMuxInst; }

/* A video track that gets an edit list: asked for, and recorded with
 * composition offsets that are not all 0. */
static inline int muxTrackEdited(const MuxInst* pstMuxInst, const MuxTrack* pstTrack) {
  return pstMuxInst->s32EditList > 0 && pstMuxInst->s32UseCtts > 0 && pstTrack->u32StreamType == MUX_STREAM_VIDEO &&
         pstTrack->u32CttsUsed != 0;
}

/* Creates a zeroed track and registers it in the slot of its id (or the
 * first free slot); ids run from 1 to MUX_MAX_TRACKS. 0 or a recorded code. */
int32_t add_track(MuxInst* pstMuxInst, MuxTrack** ppstTrack, uint32_t u32TrackId);

#ifdef __cplusplus
}

/* Calls fn(MuxTrack*) for each registered track in slot order, walking the
 * slots until u32TrackNum tracks were seen. */
template <typename Fn>
void muxForEachTrack(MuxInst* pstMuxInst, Fn&& fn) {
  uint32_t u32Seen = 0;
  for (uint32_t i = 0; i < MUX_MAX_TRACKS && u32Seen < pstMuxInst->u32TrackNum; ++i) {
    if (pstMuxInst->apstTrack[i] != nullptr) {
      ++u32Seen;
      fn(pstMuxInst->apstTrack[i]);
    }
  }
}
#endif

#endif
