/* The mux component's own records: its state, the recording streams, the
 * frames handed between buffer processing and the muxer, and one open output
 * file. Sizes and limits live here and are used by name. */
#ifndef MP4MUX_COMPONENT_MUX_STATE_H
#define MP4MUX_COMPONENT_MUX_STATE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <charconv>

#include "component/framework/mux_framework.h"
#include "component/mux_decode_time.h"
#include "engine/mp4mux.h"

inline constexpr uint32_t kMuxMaxSources = 8; /* sources per kind */
inline constexpr uint32_t kMuxMaxPorts = 16;  /* ports in all, and slots per domain */
inline constexpr size_t kMuxTextSize = 256;
inline constexpr size_t kMuxNextNameSize = 1024;
inline constexpr size_t kMuxPathSize = 1024;
inline constexpr size_t kMuxAacDsiSize = 256;
inline constexpr size_t kMuxAacDsiBytes = 2; /* used per source */
inline constexpr size_t kMuxKeySize = 50;    /* "%lu" keys of the lists */
inline constexpr uint64_t kMuxNoPort = ~static_cast<uint64_t>(0);

enum { MUX_SLOTS_AUDIO = 0, MUX_SLOTS_VIDEO = 1, MUX_SLOT_TABLES = 2 };
enum { MUX_VIDEO_AVC = 0, MUX_VIDEO_HEVC = 1 };
enum { MUX_AUDIO_AAC = 0, MUX_AUDIO_PCM = 1 };
/* Frame kinds of FrameRecord and WriteRecord. */
enum { MUX_KIND_VIDEO = 1, MUX_KIND_AUDIO = 2, MUX_KIND_META = 16 };

struct VideoPortConfig {
  uint32_t u32Codec;
  uint32_t u32Width;
  uint32_t u32Height;
  uint32_t u32Extra;
};

struct AudioPortConfig {
  uint32_t u32Codec;
  uint32_t u32SampleRate;
  uint32_t u32BitsPerSample;
  uint32_t u32Channels;
  uint32_t u32Reserved;
  uint64_t u64ConfigSize;
  uint8_t* pbyConfig; /* owned */
};

struct CodecDataEntry {
  uint64_t u64Size;
  uint8_t* pbyData; /* owned */
};

struct PortSlot {
  uint64_t u64PortIndex;
  uint8_t bTaken;
  uint8_t bEnabled;
};

struct PortSlotTable {
  uint64_t u64Count;
  PortSlot astSlot[kMuxMaxPorts];
};

struct MuxComponentState {
  char* pszName;
  uint32_t u32RecordEnable;
  uint32_t u32FlushOnStop;
  uint32_t u32AudioEnable;
  uint8_t abyAacDsi[kMuxAacDsiSize];
  VideoPortConfig astVideoCfg[kMuxMaxSources];
  AudioPortConfig astAudioCfg[kMuxMaxSources];
  char szDir[kMuxTextSize];
  char szPrefix[kMuxTextSize];
  char szSuffix[kMuxTextSize];
  char szSidePath[kMuxTextSize];
  char szNextName[kMuxNextNameSize];
  char szNextSidePath[kMuxTextSize];
  uint8_t bEncrypt;
  uint32_t u32EncryptMode;
  CodecDataEntry astCodecData[kMuxMaxPorts];
  uint32_t u32TimedFlush;
  int64_t s64NextFlush;
  uint64_t u64FlushInterval;
  uint32_t u32CheckpointSeconds; /* recovery checkpoints in each file, 0 none */
  PortSlotTable astSlots[MUX_SLOT_TABLES];
  MuxFwLock hLock;
  MuxFwList* hStreamList;
  MuxFwList* hFrameQueue;
  MuxFwMessenger* hEventThread;
  uint8_t bInitialised;
  uint8_t bUniqueNames;         // capture-time names that exist get a number
  uint8_t bWriteThread;         // plain files are written by a thread of their own
  uint32_t u32PresentationTime; /* video buffer times are presentation times */
  uint32_t u32ReorderDepth;
  /* Steps an application may forget, each reported once (MuxMissingStep). */
  uint8_t bRecordEverOn;     /* recording was switched on at least once */
  uint8_t bStreamEverAdded;  /* a stream was added at least once */
  uint32_t u32StepsReported; /* 1 << MuxMissingStep of each step reported */
  MuxWriteFailureConfig stWriteFailure;
};

struct MuxFtypRecord {
  MuxFtypInfo stInfo;
  uint32_t au32Brands[4];
};

/* One open output file. stOpen's source arrays belong to it; szOutPath and
 * stFtyp stay put while the instance lives, which keeps pointers to them. */
struct MuxOutput {
  MP4MUX_HANDLE hInst;
  MuxCreateParam stCreate;
  MuxOpenParam stOpen;
  uint64_t u64PutOut;
  MuxFinishParam stFinish;
  MuxErrorInfo stMuxError;
  int32_t (*pfnMux)(uint32_t u32Op, MP4MUX_HANDLE hMux, void* pParam1, void* pParam2);
  uint64_t u64BytesWritten;
  PrivBoxEntry stMeta;
  char szOutPath[kMuxPathSize];
  MuxFtypRecord stFtyp;
  /* Once a write failed (s32Code < 0) the muxer takes no more frames for
   * this file. */
  MuxWriteFailure stWriteFailure;
};

/* One recording stream, held (as a copy) by the stream list. */
struct StreamRecord {
  char szDir[kMuxTextSize];
  char szFileName[kMuxTextSize];
  char szSidePath[kMuxTextSize];
  uint64_t u64VideoFrames;
  uint64_t u64MetaCount;
  uint8_t bFirstTsSeen;
  int64_t s64FirstTs;
  uint8_t bFirstNotified;
  int64_t s64FirstDelta;
  uint8_t abPortDone[kMuxMaxPorts];
  int64_t as64PortBaseTs[kMuxMaxPorts];
  int64_t s64PlanStart;
  int64_t s64PlanEnd;
  uint64_t u64CloseTag1;
  uint64_t u64CloseTag2;
  int64_t s64LastVideoTs;
  int64_t s64LastRelTs;
  MuxOutput* pstOutput;
  DecodeTimeState astDecodeTime[kMuxMaxPorts]; /* per video port, in presentation-time mode */
  uint8_t bStartReported;                      /* the missing start buffer was reported */
};

/* One buffer as the muxer sees it; in the frame queue data and metadata are
 * owned copies. */
struct FrameRecord {
  uint64_t u64StreamId;
  uint32_t u32Kind;
  uint64_t u64PortIndex;
  uint64_t u64Length;
  uint64_t u64MetaSize;
  uint8_t* pbyData;
  uint8_t* pbyMeta;
  uint8_t bSync;
  uint8_t bNotFirst;
  int64_t s64Timestamp;
};

/* One write request to the muxer. */
struct WriteRecord {
  uint8_t* pbyData;
  uint64_t u64Length;
  uint64_t u64Track;
  uint32_t u32Kind;
  uint8_t bSync;
  int64_t s64RelTime;
  int64_t s64RelPresent; /* presentation time; the relative time when none is known apart */
};

/* List key of a stream id or port index (the text "%lu" gives). Every
 * buffer looks up its stream by this key, so it is composed without the
 * formatting machinery; any 64-bit value fits the key. */
inline void muxNumberKey(uint64_t u64Value, char (&aszKey)[kMuxKeySize]) {
  const std::to_chars_result stEnd = std::to_chars(aszKey, aszKey + kMuxKeySize - 1, u64Value);
  *stEnd.ptr = '\0';
}

/* The component's state behind a framework private record, or NULL. */
inline MuxComponentState* muxStateOf(MuxFwPrivate* pstPrivate) {
  return pstPrivate != nullptr ? static_cast<MuxComponentState*>(pstPrivate->pMuxState) : nullptr;
}

/* Audio plus video port count. */
inline uint64_t muxPortTotal(const MuxFwPrivate* pstPrivate) {
  return pstPrivate->stAudioPorts.nPorts + pstPrivate->stVideoPorts.nPorts;
}

/* The port object at an index, or NULL. */
inline MuxFwPort* muxPortAt(const MuxFwPrivate* pstPrivate, uint64_t u64PortIndex) {
  if (pstPrivate->ppstPorts == nullptr || u64PortIndex >= muxPortTotal(pstPrivate)) return nullptr;
  return pstPrivate->ppstPorts[u64PortIndex];
}

#endif
