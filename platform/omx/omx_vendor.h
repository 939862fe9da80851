/* Vendor extensions of the mux component: config indexes, events, buffer
 * flags, the buffer extra record and the config and event payloads.
 *
 * The index and event lists are expanded inside OMX_INDEXTYPE and
 * OMX_EVENTTYPE (OMX_Index.h, OMX_Core.h), so the names are enumerators of
 * the standard types and need no casts. Payload widths are exact: u32 fields
 * are 32-bit, u64 fields 64-bit. */
#ifndef PLATFORM_OMX_VENDOR_H
#define PLATFORM_OMX_VENDOR_H

#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Config indexes (vendor range). Get: PortCounts, FreePortIndex, AllocatePort.
 * Payload record of each in the comment. */
#define OMX_MUX_VENDOR_INDEXES                                                      \
  OMX_IndexMuxName = 0x7f000002,               /* char* text */                     \
  OMX_IndexMuxAddPorts = 0x7f000003,           /* MuxPortCountsConfig */            \
  OMX_IndexMuxRemoveAllPorts = 0x7f000004,     /* ignored (non-NULL) */             \
  OMX_IndexMuxEnablePort = 0x7f000005,         /* OMX_PARAM_PORTDEFINITIONTYPE */   \
  OMX_IndexMuxDisablePort = 0x7f000006,        /* OMX_PARAM_PORTDEFINITIONTYPE */   \
  OMX_IndexMuxEndPort = 0x7f000008,            /* MuxPortIndexConfig */             \
  OMX_IndexMuxPortCounts = 0x7f00000e,         /* MuxPortCountsConfig (out) */      \
  OMX_IndexMuxFreePortIndex = 0x7f00000f,      /* MuxPortIndexConfig (out) */       \
  OMX_IndexMuxAllocatePort = 0x7f000011,       /* MuxAllocatePortConfig */          \
  OMX_IndexMuxVideoCodec = 0x7f00008a,         /* MuxCodecConfig */                 \
  OMX_IndexMuxAudioCodec = 0x7f00008b,         /* MuxCodecConfig */                 \
  OMX_IndexMuxVideoSize = 0x7f00008c,          /* MuxVideoSizeConfig */             \
  OMX_IndexMuxVideoExtra = 0x7f00008d,         /* MuxVideoExtraConfig */            \
  OMX_IndexMuxAudioFormat = 0x7f00008e,        /* MuxAudioFormatConfig */           \
  OMX_IndexMuxAudioDecoderConfig = 0x7f00008f, /* MuxDecoderConfig */               \
  OMX_IndexMuxEncryption = 0x7f000090,         /* MuxSwitchConfig */                \
  OMX_IndexMuxTimedFlush = 0x7f000091,         /* MuxSwitchConfig (seconds) */      \
  OMX_IndexMuxFileNaming = 0x7f000092,         /* MuxFileNamingConfig */            \
  OMX_IndexMuxCodecConfigData = 0x7f000093,    /* MuxCodecDataConfig */             \
  OMX_IndexMuxAddStream = 0x7f000094,          /* MuxAddStreamConfig */             \
  OMX_IndexMuxRecordControl = 0x7f000095,      /* MuxRecordControlConfig */         \
  OMX_IndexMuxAudioEnable = 0x7f000096,        /* MuxSwitchConfig */          \
  OMX_IndexMuxCheckpoint = 0x7f000098,         /* MuxSwitchConfig (seconds, 0 off) */ \
  OMX_IndexMuxStreamPlanEnd = 0x7f000099,      /* MuxStreamPlanConfig */      \
  OMX_IndexMuxUniqueNames = 0x7f00009a,        /* MuxSwitchConfig */

/* Events (vendor range); pEventData points at the payload named. */
#define OMX_MUX_VENDOR_EVENTS                                          \
  OMX_EventMuxRecordStart = 0x7f000d00,     /* RecordFileEvent */      \
  OMX_EventMuxFileClosed = 0x7f000d01,      /* RecordFileEvent */      \
  OMX_EventMuxFirstVideoFrame = 0x7f000d02, /* FrameEvent */           \
  OMX_EventMuxWriteError = 0x7f000d03,      /* FrameEvent */           \
  OMX_EventMuxHardwareError = 0x7f000d04,   /* FrameEvent */

/* Buffer flags beside the standard ones. */
#define OMX_BUFFERFLAG_MUX_CLEARDATA 0x00000100 /* release clears pBuffer */
#define OMX_BUFFERFLAG_MUX_NOTFIRST 0x00000200  /* not the first video frame */

/* Extra record hung in a buffer header's pExtraData. */
#define MUX_EXTRA_TYPE_METADATA 3

typedef struct MuxBufferExtra {
  /* Own release operation, or NULL: the component then frees pbyData and
   * the record itself with free() (allocate both with malloc/calloc or
   * OmxTools_malloc_v). */
  void (*pfnRelease)(struct MuxBufferExtra* pstExtra);
  uint32_t u32Type; /* MUX_EXTRA_TYPE_METADATA: pbyData is per-frame metadata */
  uint64_t u64Size;
  uint8_t* pbyData;
} MuxBufferExtra;

/* Port domains of the config payloads (same values as OMX_PORTDOMAINTYPE). */
#define MUX_DOMAIN_AUDIO 0
#define MUX_DOMAIN_VIDEO 1

#define MUX_NAME_TEXT_SIZE 256
#define MUX_NEXT_NAME_SIZE 1024

/* OMX_IndexMuxAddPorts (in) and OMX_IndexMuxPortCounts (out). */
typedef struct MuxPortCountsConfig {
  uint64_t u64AudioPorts;
  uint64_t u64VideoPorts;
} MuxPortCountsConfig;

/* OMX_IndexMuxEndPort (in) and OMX_IndexMuxFreePortIndex (out; all ones if
 * none). */
typedef struct MuxPortIndexConfig {
  uint64_t u64PortIndex;
} MuxPortIndexConfig;

/* OMX_IndexMuxAllocatePort: domain in, port index out (all ones if none). */
typedef struct MuxAllocatePortConfig {
  uint32_t u32Domain;
  uint64_t u64PortIndex;
} MuxAllocatePortConfig;

/* OMX_IndexMuxVideoCodec (0 AVC, 1 HEVC), OMX_IndexMuxAudioCodec (0 AAC,
 * 1 PCM); u32Source is k, the k-th source of its kind. */
typedef struct MuxCodecConfig {
  uint32_t u32Source;
  uint32_t u32Codec;
} MuxCodecConfig;

typedef struct MuxVideoSizeConfig {
  uint32_t u32Source;
  uint32_t u32Width;
  uint32_t u32Height;
} MuxVideoSizeConfig;

typedef struct MuxVideoExtraConfig {
  uint32_t u32Source;
  uint32_t u32Extra;
} MuxVideoExtraConfig;

typedef struct MuxAudioFormatConfig {
  uint32_t u32Source;
  uint32_t u32SampleRate;
  uint32_t u32BitsPerSample;
  uint32_t u32Channels;
} MuxAudioFormatConfig;

/* OMX_IndexMuxAudioDecoderConfig. */
typedef struct MuxDecoderConfig {
  uint32_t u32Source;
  uint32_t u32Reserved;
  uint64_t u64Size;
  uint8_t* pbyData;
} MuxDecoderConfig;

/* OMX_IndexMuxEncryption, OMX_IndexMuxTimedFlush (seconds),
 * OMX_IndexMuxAudioEnable. */
typedef struct MuxSwitchConfig {
  uint32_t u32Value;
} MuxSwitchConfig;

/* OMX_IndexMuxFileNaming. */
typedef struct MuxFileNamingConfig {
  char szDir[MUX_NAME_TEXT_SIZE];
  char szPrefix[MUX_NAME_TEXT_SIZE];
  char szSuffix[MUX_NAME_TEXT_SIZE];
  char szSidePath[MUX_NAME_TEXT_SIZE];
  uint8_t bExplicit;
  char szNextName[MUX_NEXT_NAME_SIZE];
  char szNextSidePath[MUX_NAME_TEXT_SIZE];
} MuxFileNamingConfig;

/* OMX_IndexMuxCodecConfigData. */
typedef struct MuxCodecDataConfig {
  uint64_t u64PortIndex;
  uint64_t u64Size;
  uint8_t* pbyData;
} MuxCodecDataConfig;

/* OMX_IndexMuxAddStream. */
typedef struct MuxAddStreamConfig {
  uint64_t u64StreamId;
  uint64_t u64PortIndex;
  int64_t s64PlanStart;
  int64_t s64PlanEnd;
  uint64_t u64CloseTag1;
  uint64_t u64CloseTag2;
} MuxAddStreamConfig;

/* OMX_IndexMuxStreamPlanEnd: moves the planned end of a stream added
 * already (OMX_IndexMuxAddStream) to s64PlanEnd, for an application that
 * learns where a file ends only as it feeds it. Read when the file closes;
 * OMX_ErrorBadParameter when no stream has that id. */
typedef struct MuxStreamPlanConfig {
  uint64_t u64StreamId;
  int64_t s64PlanEnd;
} MuxStreamPlanConfig;

/* OMX_IndexMuxUniqueNames (MuxSwitchConfig, default 0): with 1, a
 * capture-time name (prefix, time, suffix) whose file exists already gets
 * "_2", "_3", ... before ".mp4", so that two files started in the same
 * second do not end up as one. Explicit names are used as they are. */

/* OMX_IndexMuxRecordControl. */
typedef struct MuxRecordControlConfig {
  uint32_t u32Enable;
  uint32_t u32FlushOnStop;
} MuxRecordControlConfig;

/* Payload of OMX_EventMuxRecordStart and OMX_EventMuxFileClosed. */
typedef struct RecordFileEvent {
  char szDir[MUX_NAME_TEXT_SIZE];
  char szFileName[MUX_NAME_TEXT_SIZE];
  uint64_t u64Value1; /* start: planned start; closed: close tag 1 */
  uint64_t u64Value2; /* start: planned end; closed: close tag 2 */
  uint64_t u64VideoFrames;
  int64_t s64FirstDelta;
} RecordFileEvent;

/* Payload of the first-frame and error events. s64Value: first delta, or
 * the 32-bit OpenMAX error code in its first four bytes, the rest zero. */
typedef struct FrameEvent {
  int64_t s64TimeMs;
  int64_t s64Timestamp;
  int64_t s64Value;
} FrameEvent;

static inline void FrameEventSetErrorCode(FrameEvent* pstEvent, uint32_t u32Code) {
  pstEvent->s64Value = 0;
  memcpy(&pstEvent->s64Value, &u32Code, sizeof(u32Code));
}

static inline uint32_t FrameEventErrorCode(const FrameEvent* pstEvent) {
  uint32_t u32Code;
  memcpy(&u32Code, &pstEvent->s64Value, sizeof(u32Code));
  return u32Code;
}

#ifdef __cplusplus
}
#endif

#endif
