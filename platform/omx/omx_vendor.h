/** @file platform/omx/omx_vendor.h
 * @brief The mux component's vendor extensions: config indexes, events,
 * buffer flags, the buffer extra record and the config and event payloads.
 *
 * @code
 * #include <OMX_Component.h>   // includes this header; cflags: pkg-config --cflags omx_mp4mux
 * @endcode
 *
 * The index and event lists are expanded inside OMX_INDEXTYPE and
 * OMX_EVENTTYPE (OMX_Index.h, OMX_Core.h), so the names are enumerators of
 * the standard types and need no casts. Payload widths are exact: u32
 * fields are 32-bit, u64 fields 64-bit. Every SetConfig and GetConfig call
 * takes the component's lock; both return OMX_ErrorBadParameter for a NULL
 * payload. The order of calls a recording needs is walked through in the
 * README and in examples/record_component.c. */
#ifndef PLATFORM_OMX_VENDOR_H
#define PLATFORM_OMX_VENDOR_H

#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Vendor config indexes of the mux component (enumerators of
 * OMX_INDEXTYPE). Set through SetConfig unless marked "get"; the payload
 * record is named in each line.
 *
 * Ports (set them up in OMX_StateLoaded):
 * - OMX_IndexMuxAddPorts (#MuxPortCountsConfig): adds audio and video port
 *   slots (16 ports in all at most); both counts 0: OMX_ErrorBadParameter.
 * - OMX_IndexMuxEnablePort (OMX_PARAM_PORTDEFINITIONTYPE: nPortIndex,
 *   eDomain 0 audio / 1 video, buffer counts and size): creates the port at
 *   nPortIndex (below the added count, else OMX_ErrorBadPortIndex) and gives
 *   it a free slot of its domain.
 * - OMX_IndexMuxAllocatePort (get, #MuxAllocatePortConfig): hands the next
 *   enabled port of a domain to the application for its streams; all ones
 *   once every enabled port was handed out. OMX_ErrorNotReady (and all
 *   ones) while no port of the domain is enabled: OMX_IndexMuxEnablePort
 *   comes first. OMX_ErrorBadParameter for a domain other than 0 or 1.
 * - OMX_IndexMuxPortCounts (get, #MuxPortCountsConfig), OMX_IndexMuxFreePortIndex
 *   (get, #MuxPortIndexConfig: lowest index without a port, all ones if none).
 * - OMX_IndexMuxDisablePort (port definition; Loaded only), OMX_IndexMuxRemoveAllPorts
 *   (any non-NULL payload): destroy ports.
 *
 * Sources, by k = the k-th port of its domain in index order (0 to 7):
 * - OMX_IndexMuxVideoCodec, OMX_IndexMuxAudioCodec (#MuxCodecConfig);
 *   OMX_IndexMuxVideoSize (#MuxVideoSizeConfig); OMX_IndexMuxVideoExtra
 *   (#MuxVideoExtraConfig); OMX_IndexMuxAudioFormat (#MuxAudioFormatConfig);
 *   OMX_IndexMuxAudioDecoderConfig (#MuxDecoderConfig);
 *   OMX_IndexMuxCodecConfigData (#MuxCodecDataConfig, by port index: the
 *   video parameter sets). Taken when a file opens; codec data is dropped at
 *   the Executing-to-Idle transition.
 * - OMX_IndexMuxAudioEnable (#MuxSwitchConfig): 1 records the audio ports.
 *
 * Files and recording:
 * - OMX_IndexMuxFileNaming (#MuxFileNamingConfig): directory, prefix and
 *   suffix of time-named files, or the one-shot explicit next name.
 * - OMX_IndexMuxEncryption (#MuxSwitchConfig): 1 records protected files
 *   (set the layer up first: protect/ksc_engine.h).
 * - OMX_IndexMuxTimedFlush (#MuxSwitchConfig: seconds, 0 off): queue frames
 *   and write them out once per interval.
 * - OMX_IndexMuxAddStream (#MuxAddStreamConfig): adds a recording stream or
 *   attaches a port to it; one call per port of the stream.
 * - OMX_IndexMuxRecordControl (#MuxRecordControlConfig): switches recording
 *   on (buffers are written) or off (buffers are dropped).
 * - OMX_IndexMuxEndPort (#MuxPortIndexConfig): ends a port in every stream,
 *   as its end-of-stream buffer would; streams whose ports all ended are
 *   finished and closed.
 * - OMX_IndexMuxPresentationTime (#MuxPresentationTimeConfig, default off):
 *   video buffer times are presentation times of pictures in decoding order.
 * - OMX_IndexMuxStreamPlanEnd (#MuxStreamPlanConfig): moves the planned end
 *   of a stream already added.
 * - OMX_IndexMuxUniqueNames (#MuxSwitchConfig, default 0): with 1, a
 *   capture-time name whose file exists already gets "_2", "_3", ... before
 *   ".mp4", so that two files started in the same second stay apart.
 *   Explicit names are used as they are.
 * - OMX_IndexMuxWriteThread (#MuxSwitchConfig, default 0): with 1, the
 *   plain files opened from now on are written by a thread of their own, so
 *   that recording does not wait for the system to take the bytes; a failed
 *   write is then told by the muxer's next write, flush, sync or seek of the
 *   file, and the file still ends with every frame that reached it whole.
 *   Protected files are written as before.
 * - OMX_IndexMuxName (zero-terminated text, at most 256 characters kept).
 *
 * Results: OMX_ErrorNone, OMX_ErrorBadParameter (k of 8 or more, bad
 * payload), OMX_ErrorBadPortIndex (port index of 16 or more),
 * OMX_ErrorInsufficientResources, OMX_ErrorInvalidState (GetConfig outside
 * OMX_StateLoaded). */
#define OMX_MUX_VENDOR_INDEXES                                                            \
  OMX_IndexMuxName = 0x7f000002,                   /* char* text */                       \
      OMX_IndexMuxAddPorts = 0x7f000003,           /* MuxPortCountsConfig */              \
      OMX_IndexMuxRemoveAllPorts = 0x7f000004,     /* ignored (non-NULL) */               \
      OMX_IndexMuxEnablePort = 0x7f000005,         /* OMX_PARAM_PORTDEFINITIONTYPE */     \
      OMX_IndexMuxDisablePort = 0x7f000006,        /* OMX_PARAM_PORTDEFINITIONTYPE */     \
      OMX_IndexMuxEndPort = 0x7f000008,            /* MuxPortIndexConfig */               \
      OMX_IndexMuxPortCounts = 0x7f00000e,         /* MuxPortCountsConfig (out) */        \
      OMX_IndexMuxFreePortIndex = 0x7f00000f,      /* MuxPortIndexConfig (out) */         \
      OMX_IndexMuxAllocatePort = 0x7f000011,       /* MuxAllocatePortConfig */            \
      OMX_IndexMuxVideoCodec = 0x7f00008a,         /* MuxCodecConfig */                   \
      OMX_IndexMuxAudioCodec = 0x7f00008b,         /* MuxCodecConfig */                   \
      OMX_IndexMuxVideoSize = 0x7f00008c,          /* MuxVideoSizeConfig */               \
      OMX_IndexMuxVideoExtra = 0x7f00008d,         /* MuxVideoExtraConfig */              \
      OMX_IndexMuxAudioFormat = 0x7f00008e,        /* MuxAudioFormatConfig */             \
      OMX_IndexMuxAudioDecoderConfig = 0x7f00008f, /* MuxDecoderConfig */                 \
      OMX_IndexMuxEncryption = 0x7f000090,         /* MuxSwitchConfig */                  \
      OMX_IndexMuxTimedFlush = 0x7f000091,         /* MuxSwitchConfig (seconds) */        \
      OMX_IndexMuxFileNaming = 0x7f000092,         /* MuxFileNamingConfig */              \
      OMX_IndexMuxCodecConfigData = 0x7f000093,    /* MuxCodecDataConfig */               \
      OMX_IndexMuxAddStream = 0x7f000094,          /* MuxAddStreamConfig */               \
      OMX_IndexMuxRecordControl = 0x7f000095,      /* MuxRecordControlConfig */           \
      OMX_IndexMuxAudioEnable = 0x7f000096,        /* MuxSwitchConfig */                  \
      OMX_IndexMuxPresentationTime = 0x7f000097,   /* MuxPresentationTimeConfig */        \
      OMX_IndexMuxCheckpoint = 0x7f000098,         /* MuxSwitchConfig (seconds, 0 off) */ \
      OMX_IndexMuxStreamPlanEnd = 0x7f000099,      /* MuxStreamPlanConfig */              \
      OMX_IndexMuxUniqueNames = 0x7f00009a,        /* MuxSwitchConfig */                  \
      OMX_IndexMuxWriteThread = 0x7f00009b,        /* MuxSwitchConfig */                  \
      OMX_IndexMuxWriteFailure = 0x7f0000a0,       /* MuxWriteFailureConfig (get, any state) */

/** Vendor events of the mux component (enumerators of OMX_EVENTTYPE),
 * delivered to the application's EventHandler on the component's event
 * thread, one at a time in the order they were posted, with nData1 and
 * nData2 0 and pEventData pointing at the payload (valid only during the
 * callback: copy what you keep):
 * - OMX_EventMuxRecordStart (#RecordFileEvent): a file was opened.
 * - OMX_EventMuxFirstVideoFrame (#FrameEvent): the first counting video
 *   frame of the file was written.
 * - OMX_EventMuxWriteError, OMX_EventMuxHardwareError (#FrameEvent): a frame
 *   could not be written (HardwareError when the muxer failed, which
 *   includes a full medium; the file stays open), or a file could not be
 *   opened (HardwareError; the stream's buffers are dropped until its next
 *   start buffer).
 * - OMX_EventMuxFileClosed (#RecordFileEvent): a file was finished and
 *   closed.
 * - OMX_EventError (standard; nData1 OMX_ErrorNotReady, nData2 a
 *   #MuxMissingStep, no payload): buffers are dropped because a set-up step
 *   is missing.
 *
 * The callback may call GetConfig and SetConfig. */
#define OMX_MUX_VENDOR_EVENTS                                         \
  OMX_EventMuxRecordStart = 0x7f000d00,         /* RecordFileEvent */ \
      OMX_EventMuxFileClosed = 0x7f000d01,      /* RecordFileEvent */ \
      OMX_EventMuxFirstVideoFrame = 0x7f000d02, /* FrameEvent */      \
      OMX_EventMuxWriteError = 0x7f000d03,      /* FrameEvent */      \
      OMX_EventMuxHardwareError = 0x7f000d04,   /* FrameEvent */

/** Buffer flag: the component clears pBuffer of the header when it hands
 * the buffer back. */
#define OMX_BUFFERFLAG_MUX_CLEARDATA 0x00000100
/** Buffer flag: this video frame is written but does not count as the first
 * video frame of the file (no OMX_EventMuxFirstVideoFrame for it). */
#define OMX_BUFFERFLAG_MUX_NOTFIRST 0x00000200

/** MuxBufferExtra::u32Type of per-frame metadata. */
#define MUX_EXTRA_TYPE_METADATA 3

/** Extra record hung in a buffer header's pExtraData. Metadata (type
 * #MUX_EXTRA_TYPE_METADATA) is appended, as it is, to the file's "meta" box
 * when the buffer's frame is written. The component releases the record
 * when it hands back a buffer with a non-zero nFilledLen. */
typedef struct MuxBufferExtra {
  /** Own release operation, or NULL: the component then frees pbyData and
   * the record itself with free() (allocate both with malloc/calloc or
   * OmxTools_malloc_v). */
  void (*pfnRelease)(struct MuxBufferExtra* pstExtra);
  uint32_t u32Type; /**< #MUX_EXTRA_TYPE_METADATA: pbyData is per-frame metadata; other types are ignored */
  uint64_t u64Size; /**< bytes at pbyData */
  uint8_t* pbyData; /**< the metadata bytes */
} MuxBufferExtra;

/** Port domain of the config payloads: audio (as OMX_PortDomainAudio). */
#define MUX_DOMAIN_AUDIO 0
/** Port domain of the config payloads: video (as OMX_PortDomainVideo). */
#define MUX_DOMAIN_VIDEO 1

/** Bytes of the directory, name-part and side-path texts. */
#define MUX_NAME_TEXT_SIZE 256
/** Bytes of the explicit next name. */
#define MUX_NEXT_NAME_SIZE 1024

/** OMX_IndexMuxAddPorts (in: ports to add) and OMX_IndexMuxPortCounts (out). */
typedef struct MuxPortCountsConfig {
  uint64_t u64AudioPorts; /**< audio ports */
  uint64_t u64VideoPorts; /**< video ports */
} MuxPortCountsConfig;

/** OMX_IndexMuxEndPort (in) and OMX_IndexMuxFreePortIndex (out). */
typedef struct MuxPortIndexConfig {
  uint64_t u64PortIndex; /**< port index; all ones for none */
} MuxPortIndexConfig;

/** OMX_IndexMuxAllocatePort (GetConfig). */
typedef struct MuxAllocatePortConfig {
  uint32_t u32Domain;    /**< in: #MUX_DOMAIN_AUDIO or #MUX_DOMAIN_VIDEO */
  uint64_t u64PortIndex; /**< out: the port handed out, all ones if none */
} MuxAllocatePortConfig;

/** OMX_IndexMuxVideoCodec and OMX_IndexMuxAudioCodec. */
typedef struct MuxCodecConfig {
  uint32_t u32Source; /**< k: the k-th port of the domain, 0 to 7 */
  uint32_t u32Codec;  /**< video: 0 H.264 (AVC), 1 H.265 (HEVC); audio: 0 AAC, 1 16-bit PCM */
} MuxCodecConfig;

/** OMX_IndexMuxVideoSize. */
typedef struct MuxVideoSizeConfig {
  uint32_t u32Source; /**< k: the k-th video port, 0 to 7 */
  uint32_t u32Width;  /**< picture width in pixels */
  uint32_t u32Height; /**< picture height in pixels */
} MuxVideoSizeConfig;

/** OMX_IndexMuxVideoExtra. */
typedef struct MuxVideoExtraConfig {
  uint32_t u32Source; /**< k: the k-th video port, 0 to 7 */
  uint32_t u32Extra;  /**< a word kept with the track, written nowhere */
} MuxVideoExtraConfig;

/** OMX_IndexMuxAudioFormat. */
typedef struct MuxAudioFormatConfig {
  uint32_t u32Source;        /**< k: the k-th audio port, 0 to 7 */
  uint32_t u32SampleRate;    /**< samples per second */
  uint32_t u32BitsPerSample; /**< bits per sample (16) */
  uint32_t u32Channels;      /**< channel count */
} MuxAudioFormatConfig;

/** OMX_IndexMuxAudioDecoderConfig: an AAC AudioSpecificConfig of the
 * source. Without one the component makes an AAC LC one from the format. */
typedef struct MuxDecoderConfig {
  uint32_t u32Source;   /**< k: the k-th audio port, 0 to 7 */
  uint32_t u32Reserved; /**< kept, not used */
  uint64_t u64Size;     /**< bytes at pbyData */
  uint8_t* pbyData;     /**< the configuration, copied; NULL changes nothing */
} MuxDecoderConfig;

/** OMX_IndexMuxEncryption (1 on), OMX_IndexMuxTimedFlush (seconds, 0 off),
 * OMX_IndexMuxAudioEnable (1 on). */
typedef struct MuxSwitchConfig {
  uint32_t u32Value; /**< the setting */
} MuxSwitchConfig;

/** OMX_IndexMuxFileNaming. With bExplicit 0 the four texts set how every
 * following file is named: szDir + szPrefix + "_YYYYMMDD_HHMMSS" (local
 * time of the start buffer's nCaptureTime) + "_" szSuffix (when not empty)
 * + ".mp4" (with OMX_IndexMuxUniqueNames, "_2", "_3", ... when taken). With
 * bExplicit 1 only the next file gets szNextName, its whole path (szDir
 * does not apply; at most 255 characters are used). Texts need not be
 * terminated within their fields. */
typedef struct MuxFileNamingConfig {
  char szDir[MUX_NAME_TEXT_SIZE];    /**< directory, with its final '/' (put directly before the name) */
  char szPrefix[MUX_NAME_TEXT_SIZE]; /**< name prefix */
  char szSuffix[MUX_NAME_TEXT_SIZE]; /**< optional name suffix */
  /** protected files: prefix of the side file's path, normally a directory
   * with its final '/'; the side file is this, the file name and ".has". */
  char szSidePath[MUX_NAME_TEXT_SIZE];
  uint8_t bExplicit;                       /**< 0: set the four texts above; 1: set the two below */
  char szNextName[MUX_NEXT_NAME_SIZE];     /**< path of the next file only, directory included */
  char szNextSidePath[MUX_NAME_TEXT_SIZE]; /**< side path of the next file only */
} MuxFileNamingConfig;

/** OMX_IndexMuxCodecConfigData: video parameter sets of one port. */
typedef struct MuxCodecDataConfig {
  uint64_t u64PortIndex; /**< the video port */
  uint64_t u64Size;      /**< bytes at pbyData */
  /** H.264: SPS and PPS, H.265: VPS, SPS and PPS, each behind a start code
   * (00 00 00 01); copied. Without it the first frame of each file must
   * begin with the parameter sets. */
  uint8_t* pbyData;
} MuxCodecDataConfig;

/** OMX_IndexMuxAddStream. A stream is one file at a time; it opens on a
 * video buffer with OMX_BUFFERFLAG_STARTTIME and OMX_BUFFERFLAG_SYNCFRAME
 * and closes when all its ports have ended. A port counts as ended for the
 * stream when it was not handed out by OMX_IndexMuxAllocatePort when the
 * stream was added, or is not attached to it. Once closed, the stream must
 * be added again. */
typedef struct MuxAddStreamConfig {
  uint64_t u64StreamId;  /**< the stream; buffers carry it in nStreamId */
  uint64_t u64PortIndex; /**< a port of the stream (one call per port) */
  int64_t s64PlanStart;  /**< planned start (buffer time units, ms); returned in the start event */
  /** planned end; when the recorded length (s64PlanEnd - s64PlanStart) is
   * within 200 ms of the last video time it becomes the file's end time */
  int64_t s64PlanEnd;
  uint64_t u64CloseTag1; /**< returned in the file-closed event */
  uint64_t u64CloseTag2; /**< returned in the file-closed event */
} MuxAddStreamConfig;

/** OMX_IndexMuxStreamPlanEnd: moves the planned end of a stream added
 * already (OMX_IndexMuxAddStream) to s64PlanEnd, for an application that
 * learns where a file ends only as it feeds it. Read when the file closes;
 * OMX_ErrorBadParameter when no stream has that id. */
typedef struct MuxStreamPlanConfig {
  uint64_t u64StreamId; /**< the stream */
  int64_t s64PlanEnd;   /**< its new planned end (as MuxAddStreamConfig::s64PlanEnd) */
} MuxStreamPlanConfig;

/** OMX_IndexMuxRecordControl. */
typedef struct MuxRecordControlConfig {
  uint32_t u32Enable;      /**< 1: buffers are recorded; 0: buffers are consumed and dropped */
  uint32_t u32FlushOnStop; /**< with u32Enable 0 in timed-flush mode: 1 writes the queued frames out once */
} MuxRecordControlConfig;

/** OMX_IndexMuxPresentationTime: with u32Enable 1, video buffer times
 * (nTimeStamp) are presentation times of pictures handed over in decoding
 * order, as encoders with reordered pictures (B-frames) deliver them. The
 * component derives decoding times and records composition offsets with an
 * edit list. Taken when a file opens; off by default. */
typedef struct MuxPresentationTimeConfig {
  uint32_t u32Enable; /**< 1: presentation times; 0: buffer times are decoding times */
  /** The stream's reorder window as its SPS declares it (H.264
   * max_num_reorder_frames, H.265 sps_max_num_reorder_pics); the component
   * widens it when pictures come further out of order. */
  uint32_t u32ReorderDepth;
} MuxPresentationTimeConfig;

/** What an OMX_EventError of the mux component is about: its nData2, with
 * nData1 OMX_ErrorNotReady and no payload. Buffers dropped because a step
 * of the set-up is missing are reported so, each step once per component
 * (#MUX_STEP_START_BUFFER once per stream); the buffers stay dropped. */
typedef enum MuxMissingStep {
  /** Buffers arrive, but recording was never switched on
   * (OMX_IndexMuxRecordControl with u32Enable 1). */
  MUX_STEP_RECORD_CONTROL = 1,
  /** Buffers arrive, but no stream was ever added (OMX_IndexMuxAddStream with
   * the nStreamId the buffers carry). */
  MUX_STEP_ADD_STREAM = 2,
  /** Video buffers of a stream arrive before its file was opened by a video
   * buffer with both OMX_BUFFERFLAG_STARTTIME and OMX_BUFFERFLAG_SYNCFRAME
   * (or a start buffer lacks OMX_BUFFERFLAG_SYNCFRAME). */
  MUX_STEP_START_BUFFER = 3
} MuxMissingStep;

/** OMX_IndexMuxWriteFailure (get): the last write of a recording that
 * failed. From then on that file takes no frames, and its close ends it
 * with the frames that reached it whole. s32MuxCode is 0 while no write
 * failed. */
typedef struct MuxWriteFailureConfig {
  int64_t s64Timestamp; /**< buffer time of the frame that failed, or of the last frame when the close failed */
  int32_t s32SysError;  /**< the system's error number (errno), 0 when unknown */
  int32_t s32MuxCode;   /**< the muxer's code */
  uint32_t bFinished;   /**< 1 once the file was ended with what was written */
  uint32_t u32Reserved; /**< 0 */
  char szDir[MUX_NAME_TEXT_SIZE];      /**< directory of the file */
  char szFileName[MUX_NAME_TEXT_SIZE]; /**< name of the file */
} MuxWriteFailureConfig;

/** Payload of OMX_EventMuxRecordStart and OMX_EventMuxFileClosed. */
typedef struct RecordFileEvent {
  char szDir[MUX_NAME_TEXT_SIZE];      /**< directory part of the path */
  char szFileName[MUX_NAME_TEXT_SIZE]; /**< file name */
  uint64_t u64Value1;                  /**< start: planned start; closed: close tag 1 */
  uint64_t u64Value2;                  /**< start: planned end; closed: close tag 2 */
  uint64_t u64VideoFrames;             /**< closed: video frames written; start: 0 */
  int64_t s64FirstDelta; /**< closed: time of the first counting video frame after the first video frame; start: 0 */
} RecordFileEvent;

/** Payload of the first-frame and error events. */
typedef struct FrameEvent {
  int64_t s64TimeMs;    /**< when the event was made, milliseconds since the Unix epoch */
  int64_t s64Timestamp; /**< the frame's nTimeStamp */
  /** first frame: its first delta; errors: the 32-bit OpenMAX error code in
   * the first four bytes, the rest zero (read it with FrameEventErrorCode()) */
  int64_t s64Value;
} FrameEvent;

/** Stores an OpenMAX error code in a FrameEvent as the component does. */
static inline void FrameEventSetErrorCode(FrameEvent* pstEvent, uint32_t u32Code) {
  pstEvent->s64Value = 0;
  memcpy(&pstEvent->s64Value, &u32Code, sizeof(u32Code));
}

/** The OpenMAX error code of an error event's FrameEvent. */
static inline uint32_t FrameEventErrorCode(const FrameEvent* pstEvent) {
  uint32_t u32Code;
  memcpy(&u32Code, &pstEvent->s64Value, sizeof(u32Code));
  return u32Code;
}

#ifdef __cplusplus
}
#endif

#endif
