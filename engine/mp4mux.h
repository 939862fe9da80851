/** @file engine/mp4mux.h
 * @brief The MP4 muxing engine: the #MP4MUX operation entry, its operation
 * codes and the records an application hands to it.
 *
 * @code
 * #include "engine/mp4mux.h"      // cflags: pkg-config --cflags omx_mp4mux
 * @endcode
 *
 * One instance writes one MP4 file. The calling order is fixed and is the
 * caller's duty (the engine does not track it):
 *  -# #MP4MUXOP_CREATE_INSTANCE with a #MuxCreateParam (memory and file
 *     callbacks): receives an #MP4MUX_HANDLE;
 *  -# #MP4MUXOP_OPEN once with a #MuxOpenParam: creates the file, declares
 *     the tracks, writes "ftyp", "free" and the head of "mdat";
 *  -# any number of #MP4M_PUT_ONE_FRAME (one #MuxFrame each, tracks
 *     interleaved in the order they are to appear in the file) and
 *     #MP4M_PUT_PRIVATE_DATA;
 *  -# #MP4M_FINISH_SOURCE once with a #MuxFinishParam: writes "moov";
 *  -# #MP4MUXOP_DESTROY_INSTANCE: closes the file, removes the spill files
 *     and frees the instance, whatever happened before.
 *
 * #MP4MUXOP_GET_LAST_ERROR may follow any failed operation. All results are
 * signed 32-bit: negative is failure (one of the codes of
 * common/mp4mux_error.h), 0 or positive is success. Times are milliseconds
 * from the start of the file. An instance has no lock: one thread drives it
 * at a time; different instances may run in different threads.
 *
 * The records are shared with C applications: plain C layout, no packing;
 * their sizes and offsets on LP64 are checked below. */
#ifndef MP4MUX_ENGINE_MP4MUX_H
#define MP4MUX_ENGINE_MP4MUX_H

#include <stddef.h>
#include <stdint.h>

#include "bitstream/bs_types.h"
#include "common/mp4mux_error.h"
#include "common/mp4mux_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/** An engine instance: one output file from #MP4MUXOP_CREATE_INSTANCE to
 * #MP4MUXOP_DESTROY_INSTANCE. Opaque; NULL is no instance. */
typedef void* MP4MUX_HANDLE;

/** Operation codes of #MP4MUX, with what pParam1 and pParam2 carry. */
enum {
  /** Version texts; needs no instance. pParam1: `const char**` receiving
   * #MP4MUX_VERSION_TEXT, pParam2: `const char**` receiving
   * #MP4MUX_BUILD_DATE_TEXT (process-wide buffers, never freed). 0, or
   * #AV_ERR_INVALID_HANDLE when either pointer is NULL. */
  MP4MUXOP_GET_VERSION = 0x1000,
  /** New instance; the handle argument is ignored. pParam1: #MuxCreateParam
   * (copied; need not outlive the call), pParam2: #MP4MUX_HANDLE* receiving
   * the instance. 0, or #AV_ERR_FAIL when a pointer is NULL, when one of
   * the memory slots pfnAlloc, pfnFree, pfnCopy, pfnFill, pfnRealloc is
   * NULL, or when the instance cannot be allocated (no handle stored). */
  MP4MUXOP_CREATE_INSTANCE = 0x1001,
  /** Opens the instance's output file and declares its tracks; once per
   * instance. pParam1: #MuxOpenParam, read during the call only except
   * pszFileName and pstFtypInfo (kept until destroy) and the private box
   * tables (owned by the instance from then on); pParam2: not read.
   * 0, or: #AV_ERR_NULL_POINTER without a record, #MP4M_ERR_NO_STREAM when
   * neither #MUX_OPEN_HAS_VIDEO nor #MUX_OPEN_HAS_AUDIO is set (no file
   * created), #AV_ERR_FILE_OPEN when the file cannot be created,
   * #AV_ERR_INSUFFICIENT_MEMORY, or a write error. A file once created stays
   * on disk after a failure; destroy the instance. */
  MP4MUXOP_OPEN = 0x1002,
  /** Appends one frame (sample) to "mdat". pParam1: #MuxFrame, which the
   * engine may change (see there); pParam2: NULL or `uint64_t*` receiving
   * the size in bytes the file would have if it were finished now (for
   * deciding when to start a new file). 0, or: #AV_ERR_INVALID_PARAMETER
   * without a frame, #MP4M_ERR_INVALID_STREAM when no track has the frame's
   * stream type and track id, #AV_ERR_FILE_WRITE or another stream error.
   * After a failed write (#AV_ERR_FILE_WRITE, or #AV_ERR_FILE_OPEN for a
   * spill file) the instance takes no more frames: each is refused with
   * that code. Finish the file: it then holds every frame written whole
   * (see #MuxWriteFailure). */
  MP4M_PUT_ONE_FRAME = 0x1003,
  /** Writes the trailer ("moov" with every track's tables) and patches the
   * size of "mdat"; once, after the last frame. pParam1: #MuxFinishParam
   * (#AV_ERR_NULL_POINTER without one, nothing finished); pParam2: not read.
   * 0, #AV_ERR_INVALID_HANDLE without an instance, or the first failure of
   * the trailer. After a failed write, before the finish or in it, the file
   * is ended with the frames whose bytes reached it whole, cut back at a
   * frame boundary (the truncate slot) until "moov" fits, and the code of
   * the failed write comes back; #MP4MUXOP_GET_WRITE_FAILURE tells whether
   * the file was finished. The file stays open until
   * #MP4MUXOP_DESTROY_INSTANCE. */
  MP4M_FINISH_SOURCE = 0x1011,
  /** Closes the output file, removes the spill files and frees the instance
   * and everything it owns; the handle is invalid afterwards. pParam1 and
   * pParam2 are not read. Always 0 with an instance. An instance that was
   * not finished leaves a file without "moov". */
  MP4MUXOP_DESTROY_INSTANCE = 0x1012,
  /** The instance's last error. pParam1: not read; pParam2: #MuxErrorInfo
   * to fill. 0, or #AV_ERR_INVALID_PARAMETER when pParam2 is NULL. Does not
   * clear the record; every other instance operation clears it first. */
  MP4MUXOP_GET_LAST_ERROR = 0x1100,
  /** What became of a write that failed. pParam1: not read; pParam2:
   * #MuxWriteFailure to fill. 0, or #AV_ERR_INVALID_PARAMETER when pParam2
   * is NULL. */
  MP4MUXOP_GET_WRITE_FAILURE = 0x1101,
  /** The private box tables the instance owns: pParam2, a `PrivBoxTable**`,
   * receives the MuxOpenParam::pstPrivBoxTable that #MP4MUXOP_OPEN took,
   * or NULL while it took none. An open that fails before it takes them
   * leaves the tables with the caller, who frees them; once taken they are
   * freed with the instance. pParam1: not read. 0, or
   * #AV_ERR_INVALID_PARAMETER when pParam2 is NULL. Leaves the last error
   * as it is. */
  MP4MUXOP_GET_PRIV_BOX_TABLE = 0x1102,
  /** Appends bytes to a private box declared at open (for example the
   * "meta" box of per-frame metadata). pParam1: #PrivBoxTable naming the
   * box path in its entries (first entry: the outermost box type; with
   * u32Depth n > 1 the entry n-1 must match too); entry n-1 carries the data
   * (pbyData, u32Size), copied during the call. pParam2: NULL or `uint64_t*`
   * receiving the estimated file size as for #MP4M_PUT_ONE_FRAME. 0 (also
   * when no declared table matches or u32Size is 0: nothing is written),
   * #AV_ERR_NULL_POINTER without a record, or a write error. */
  MP4M_PUT_PRIVATE_DATA = 0x1200,
  /** Sets the process-wide diagnostic log switches; needs no instance.
   * pParam1: `uint32_t*` module mask, pParam2: `uint32_t*` level (see
   * #MP4MUX_EXT), then prints the line "PRINT HIDDEN DEBUG LOG mask level".
   * 0, or #AV_ERR_NULL_POINTER when a pointer is NULL. */
  MP4MUXOP_SET_DEBUG_LOG = 10000
};

/** Operations of #MP4MUX_EXT. */
enum {
  /** Sets the log switches from a module mask and a level (see #MP4MUX_EXT). */
  MP4MUX_EXT_SET_LOG = 1
};

/** Engine version, as #MP4MUXOP_GET_VERSION hands it out. */
#define MP4MUX_VERSION_TEXT "2.1.2.4"
/** Build-date text of this engine version. */
#define MP4MUX_BUILD_DATE_TEXT "2022-08-18/17:53"

/** Stream types: MuxFrame::u32StreamType. */
enum {
  MUX_STREAM_VIDEO = 1, /**< a video frame */
  MUX_STREAM_AUDIO = 2  /**< an audio frame */
};

/** MuxOpenParam::u32Flags: which source lists are declared. */
enum {
  MUX_OPEN_HAS_VIDEO = 1u << 0, /**< pstVideo holds u32VideoNum sources */
  MUX_OPEN_HAS_AUDIO = 1u << 1  /**< pstAudio holds u32AudioNum sources */
};

/** MuxOpenParam::u32Options; bits not listed are ignored. */
enum {
  /** 32-bit chunk offsets ("stco") instead of 64-bit ("co64"): smaller
   * tables, for files that stay below 4 GiB. */
  MUX_OPT_STCO32 = 1u << 0,
  /** Records composition offsets ("ctts") from MuxFrame::u32CompositionTime;
   * needed for video with B-frames. Without it the composition time is not
   * read. */
  MUX_OPT_CTTS = 1u << 1,
  /** Writes a user-data box ("udta") with a copyright notice box. */
  MUX_OPT_CPRT = 1u << 3,
  /** Writes a user-data box ("udta"). */
  MUX_OPT_UDTA = 1u << 4,
  /** A video track with composition offsets gets an edit list ("edts",
   * "elst") that puts its first presented picture at movie time 0; use with
   * #MUX_OPT_CTTS. Its "ctts" then holds the offsets as recorded, and is
   * left out when every offset is 0. */
  MUX_OPT_EDIT_LIST = 1u << 5,
  /** Recovery checkpoints in "mdat" every MuxOpenParam::u32CheckpointInterval
   * ms of media time, so that a recording cut short can be finished by
   * mp4rec repair. A checkpoint is followed by a flush and a sync of the
   * output (FileCallbacks::pfnFlush and pfnSync) once half an interval of
   * wall time has passed since the last sync: at every checkpoint for a
   * recorder fed at the pace of its media time. */
  MUX_OPT_CHECKPOINT = 1u << 6
};

/** MuxFrame::u32Flags. */
enum {
  MUX_FRAME_SYNC = 1u << 0 /**< a sync frame (IDR/IRAP picture): listed in "stss" */
};

/** Spill files are named after the output file, the part of
 * MuxOpenParam::pszFileName after its last '/' (before a '!'), as in
 * "/v_stco_<track id>_<name>.tmp"; such a name with its terminator must fit
 * #MUX_SPILL_NAME_SIZE bytes, or the open fails. */
enum {
  MUX_SPILL_NAME_SIZE = 256, /**< bytes of a spill-file name with its terminator */
  MUX_SPILL_NAME_EXTRA = 13  /**< what the longest spill name adds to the file name besides the track id's digits */
};

/** Four characters as a 32-bit word, the first in the lowest byte, the order
 * in which they appear in the file: MP4MUX_FOURCC('a','v','c','1'). */
#define MP4MUX_FOURCC(a, b, c, d)                                                            \
  ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) | ((uint32_t)(uint8_t)(c) << 16) | \
   ((uint32_t)(uint8_t)(d) << 24))

/** Given to #MP4MUXOP_CREATE_INSTANCE: the functions through which the
 * instance does all its memory and file work (copied into the instance). */
typedef struct MuxCreateParam {
  MemCallbacks stMemCb;   /**< seven functions, then five reserved slots (neither read nor copied) */
  FileCallbacks stFileCb; /**< file functions; see #FileCallbacks for which may be NULL */
} MuxCreateParam;

/** One source (track) declared at open.
 *
 * Video codec data (pbyCodecPrivate) for "avc1"/"h264" is the stream's SPS
 * and PPS NAL units, each behind a start code (00 00 00 01), or a complete
 * AVC decoder configuration record; for "hvc1"/"hevc" the VPS, SPS and PPS
 * behind start codes. Left empty, the first frame of the track is taken as
 * codec data, so that frame must then begin with the parameter sets. For
 * AAC (format tag 0xAAC0) it is the AudioSpecificConfig (2 bytes for AAC
 * LC); left empty, one is made from the sample rate and channel count. */
typedef struct MuxStreamInfo {
  /** Track id, 1 to 31, unique per stream type: frames name it in
   * MuxFrame::u32TrackId. Consecutive video sources with the same id end the
   * video list at the repeat. */
  uint32_t u32TrackId;
  union {
    uint32_t u32Width;      /**< video: picture width in pixels */
    uint32_t u32SampleRate; /**< audio: samples per second; also the track's timescale */
  };
  union {
    uint32_t u32Height;        /**< video: picture height in pixels */
    uint32_t u32BitsPerSample; /**< audio: bits per PCM sample (16 for AAC too) */
  };
  union {
    uint32_t u32VideoExtra; /**< video: a word kept with the track, written nowhere */
    uint32_t u32Channels;   /**< audio: channel count */
  };
  union {
    /** video: codec as #MP4MUX_FOURCC in any letter case: "avc1" or "h264"
     * (H.264), "hvc1" or "hevc" (H.265), "hev1", "mp4v", "h263", "s263". */
    uint32_t u32Fourcc;
    /** audio: format tag: 0xAAC0 AAC (raw frames, no ADTS header), 0x0001
     * 16-bit little-endian PCM ("sowt"), 0x0055 MP3, 0x2000 AC-3, 0x0057
     * AMR, 0xCC00 QCELP, 0xCD00 EVRC; others are written as "mp4a". */
    uint32_t u32FormatTag;
  };
  uint8_t* pbyCodecPrivate;     /**< codec data (see above), or NULL; copied at open */
  uint32_t u32CodecPrivateSize; /**< bytes at pbyCodecPrivate, or 0 */
  uint8_t abyLanguage[3];       /**< audio: ISO 639-2/T code in lower case, "und" if unknown */
} MuxStreamInfo;

/** Brands of the "ftyp" box (MuxOpenParam::pstFtypInfo). Brand words are
 * #MP4MUX_FOURCC values. Without this record the file is "isom" with the
 * one compatible brand "isom". */
typedef struct MuxFtypInfo {
  uint32_t u32MajorBrand;   /**< major brand; 0 writes "isom" */
  uint32_t u32MinorVersion; /**< minor version */
  uint32_t u32BrandNum;     /**< entries at pu32Brands; 0 writes one default brand */
  uint32_t* pu32Brands;     /**< compatible brands */
} MuxFtypInfo;

/** One box of a private box path. */
typedef struct PrivBoxEntry {
  uint32_t u32BoxType; /**< box type, #MP4MUX_FOURCC */
  uint8_t* pbyData; /**< at open: initial content or NULL; with #MP4M_PUT_PRIVATE_DATA (last entry): bytes to append */
  uint32_t u32Size; /**< bytes at pbyData */
} PrivBoxEntry;

/** A private box inside "moov" whose content the application appends during
 * the recording (#MP4M_PUT_PRIVATE_DATA). Tables given at open, their entry
 * arrays and entry data belong to the instance from then on and are freed
 * with its pfnFree: allocate them with the instance's pfnAlloc. */
typedef struct PrivBoxTable {
  uint32_t u32Depth;        /**< entries in the path, 1 or more */
  PrivBoxEntry* pstEntries; /**< the path, outermost box first */
  uint32_t
      u32CacheSize; /**< at open: memory in bytes for the content before it spills to a file; 0 disables the table */
} PrivBoxTable;

/** Given to #MP4MUXOP_OPEN. */
typedef struct MuxOpenParam {
  /** Output path, handed to FileCallbacks::pfnOpen with mode "wb+"; kept
   * (not copied) until the instance is destroyed. Spill files of the sample
   * tables are opened by names derived from its last component, such as
   * "/v_stts_1_NAME.mp4.tmp": the open callback decides where they go. */
  const char* pszFileName;
  uint32_t u32Flags;       /**< #MUX_OPEN_HAS_VIDEO and/or #MUX_OPEN_HAS_AUDIO */
  uint32_t u32VideoNum;    /**< video sources at pstVideo */
  MuxStreamInfo* pstVideo; /**< video sources, read during the call */
  uint32_t u32AudioNum;    /**< audio sources at pstAudio */
  MuxStreamInfo* pstAudio; /**< audio sources, read during the call */
  /** Bytes of output cache; the same amount again holds the sample tables
   * in memory before they spill to files. 0: no cache memory; output and tables
   * are written through to their files (slow). Memory use is fixed by it (twice u32CacheSize). */
  uint32_t u32CacheSize;
  uint32_t u32Reserved0;          /**< not read */
  uint64_t u64Reserved1;          /**< not read */
  uint32_t u32CheckpointInterval; /**< ms of media time between checkpoints with #MUX_OPT_CHECKPOINT; 0: 1000 */
  uint32_t u32Options;            /**< MUX_OPT_* bits */
  /** Creation time, local calendar: year (e.g. 2024), month 0 to 11, day of
   * month 1 to 31, weekday 0 to 6, hours, minutes, seconds. */
  uint32_t au32Time[7];
  MuxFtypInfo* pstFtypInfo;    /**< brands, or NULL; kept until destroy */
  uint32_t u32PrivBoxTableNum; /**< tables at pstPrivBoxTable, or 0 */
  /** Private box tables, or NULL; owned by the instance once the open took
   * them (#MP4MUXOP_GET_PRIV_BOX_TABLE tells after a failed open). */
  PrivBoxTable* pstPrivBoxTable;
} MuxOpenParam;

/** One frame for #MP4M_PUT_ONE_FRAME.
 *
 * Video frames are one access unit each, either Annex B (every NAL unit
 * behind a 00 00 01 or 00 00 00 01 start code) or already in MP4 form (every
 * NAL unit behind a 4-byte big-endian length); the first frame of a track
 * decides which, and start codes are then replaced by lengths as the frame
 * is written. Audio frames are raw (AAC without ADTS header; PCM as
 * interleaved samples). */
typedef struct MuxFrame {
  uint8_t* pbyData;   /**< frame bytes; read during the call only */
  uint32_t u32Length; /**< bytes at pbyData; after a start-code conversion the engine stores the written size here */
  uint32_t u32StreamType; /**< #MUX_STREAM_VIDEO or #MUX_STREAM_AUDIO */
  uint32_t u32TrackId;    /**< the MuxStreamInfo::u32TrackId of its source */
  /** Decoding time, milliseconds from the start of the file; the first
   * video frame is expected at 0. A time lower than the track's previous
   * one is raised (here too) to that one plus 1. */
  uint32_t u32Timestamp;
  /** Presentation time in milliseconds; read only with #MUX_OPT_CTTS
   * (video). Set it equal to u32Timestamp when there are no B-frames. */
  uint32_t u32CompositionTime;
  uint32_t u32Flags; /**< #MUX_FRAME_SYNC for a sync frame */
} MuxFrame;

/** Given to #MP4M_FINISH_SOURCE. */
typedef struct MuxFinishParam {
  uint32_t au32Reserved[3]; /**< not read */
  /** End of the recording, milliseconds from the start: the last video
   * frame lasts until then (never less than 0 ms). 0: the last frame lasts
   * as long as the one before it. */
  uint32_t u32EndTime;
} MuxFinishParam;

/** Filled by #MP4MUXOP_GET_LAST_ERROR. */
typedef struct MuxErrorInfo {
  int32_t s32Code; /**< negative error code, or 0 */
  /** What failed, then the trail of functions it passed through, each
   * behind "<", e.g. "cannot create output file<mux_open". Points into the
   * instance: valid until its next operation. */
  const char* pszText;
  int64_t s64Info; /**< detail value of the failure (e.g. the length that could not be written), or 0 */
} MuxErrorInfo;

/** What #MP4MUXOP_GET_WRITE_FAILURE reports (pParam2) once a write of the
 * file failed: from then on the instance takes no frames, and the finish
 * ends the file with the frames whose bytes were written whole and returns
 * the failure's code. s32Code is 0 while no write failed. */
typedef struct MuxWriteFailure {
  int32_t s32Code;      /**< the code of the failed write */
  int32_t s32SysError;  /**< the system's error number (errno), 0 when unknown */
  uint32_t u32Finished; /**< 1 once the finish ended the file so that it plays */
  uint32_t u32Reserved; /**< 0 */
} MuxWriteFailure;

/* The records' layout is part of the interface: a C application built on
 * its own must see the same sizes and offsets (LP64, natural alignment). */
#ifdef __cplusplus
/** Checks a layout fact at compile time. */
#define MP4MUX_LAYOUT_CHECK(cond) static_assert(cond, #cond)
#else
/** Checks a layout fact at compile time. */
#define MP4MUX_LAYOUT_CHECK(cond) _Static_assert(cond, #cond)
#endif

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
MP4MUX_LAYOUT_CHECK(sizeof(MuxCreateParam) == 25 * 8);
MP4MUX_LAYOUT_CHECK(offsetof(MuxCreateParam, stFileCb) == 12 * 8);

MP4MUX_LAYOUT_CHECK(sizeof(MuxStreamInfo) == 40);
MP4MUX_LAYOUT_CHECK(offsetof(MuxStreamInfo, u32Width) == 4);
MP4MUX_LAYOUT_CHECK(offsetof(MuxStreamInfo, u32SampleRate) == 4);
MP4MUX_LAYOUT_CHECK(offsetof(MuxStreamInfo, u32Height) == 8);
MP4MUX_LAYOUT_CHECK(offsetof(MuxStreamInfo, u32VideoExtra) == 12);
MP4MUX_LAYOUT_CHECK(offsetof(MuxStreamInfo, u32Fourcc) == 16);
MP4MUX_LAYOUT_CHECK(offsetof(MuxStreamInfo, u32FormatTag) == 16);
MP4MUX_LAYOUT_CHECK(offsetof(MuxStreamInfo, pbyCodecPrivate) == 24);
MP4MUX_LAYOUT_CHECK(offsetof(MuxStreamInfo, u32CodecPrivateSize) == 32);
MP4MUX_LAYOUT_CHECK(offsetof(MuxStreamInfo, abyLanguage) == 36);

MP4MUX_LAYOUT_CHECK(sizeof(MuxFtypInfo) == 24);
MP4MUX_LAYOUT_CHECK(offsetof(MuxFtypInfo, u32BrandNum) == 8);
MP4MUX_LAYOUT_CHECK(offsetof(MuxFtypInfo, pu32Brands) == 16);

MP4MUX_LAYOUT_CHECK(sizeof(PrivBoxEntry) == 24);
MP4MUX_LAYOUT_CHECK(offsetof(PrivBoxEntry, pbyData) == 8);
MP4MUX_LAYOUT_CHECK(offsetof(PrivBoxEntry, u32Size) == 16);
MP4MUX_LAYOUT_CHECK(sizeof(PrivBoxTable) == 24);
MP4MUX_LAYOUT_CHECK(offsetof(PrivBoxTable, pstEntries) == 8);
MP4MUX_LAYOUT_CHECK(offsetof(PrivBoxTable, u32CacheSize) == 16);

MP4MUX_LAYOUT_CHECK(sizeof(MuxOpenParam) == 120);
MP4MUX_LAYOUT_CHECK(offsetof(MuxOpenParam, u32Flags) == 8);
MP4MUX_LAYOUT_CHECK(offsetof(MuxOpenParam, u32VideoNum) == 12);
MP4MUX_LAYOUT_CHECK(offsetof(MuxOpenParam, pstVideo) == 16);
MP4MUX_LAYOUT_CHECK(offsetof(MuxOpenParam, u32AudioNum) == 24);
MP4MUX_LAYOUT_CHECK(offsetof(MuxOpenParam, pstAudio) == 32);
MP4MUX_LAYOUT_CHECK(offsetof(MuxOpenParam, u32CacheSize) == 40);
MP4MUX_LAYOUT_CHECK(offsetof(MuxOpenParam, u64Reserved1) == 48);
MP4MUX_LAYOUT_CHECK(offsetof(MuxOpenParam, u32CheckpointInterval) == 56);
MP4MUX_LAYOUT_CHECK(offsetof(MuxOpenParam, u32Options) == 60);
MP4MUX_LAYOUT_CHECK(offsetof(MuxOpenParam, au32Time) == 64);
MP4MUX_LAYOUT_CHECK(offsetof(MuxOpenParam, pstFtypInfo) == 96);
MP4MUX_LAYOUT_CHECK(offsetof(MuxOpenParam, u32PrivBoxTableNum) == 104);
MP4MUX_LAYOUT_CHECK(offsetof(MuxOpenParam, pstPrivBoxTable) == 112);

MP4MUX_LAYOUT_CHECK(sizeof(MuxFrame) == 32);
MP4MUX_LAYOUT_CHECK(offsetof(MuxFrame, u32Length) == 8);
MP4MUX_LAYOUT_CHECK(offsetof(MuxFrame, u32StreamType) == 12);
MP4MUX_LAYOUT_CHECK(offsetof(MuxFrame, u32TrackId) == 16);
MP4MUX_LAYOUT_CHECK(offsetof(MuxFrame, u32Timestamp) == 20);
MP4MUX_LAYOUT_CHECK(offsetof(MuxFrame, u32CompositionTime) == 24);
MP4MUX_LAYOUT_CHECK(offsetof(MuxFrame, u32Flags) == 28);

MP4MUX_LAYOUT_CHECK(sizeof(MuxFinishParam) == 16);
MP4MUX_LAYOUT_CHECK(offsetof(MuxFinishParam, u32EndTime) == 12);

MP4MUX_LAYOUT_CHECK(sizeof(MuxErrorInfo) == 24);
MP4MUX_LAYOUT_CHECK(sizeof(MuxWriteFailure) == 16);
MP4MUX_LAYOUT_CHECK(offsetof(MuxErrorInfo, pszText) == 8);
MP4MUX_LAYOUT_CHECK(offsetof(MuxErrorInfo, s64Info) == 16);
#endif

/** mp4mux_repair results beside the negative codes. */
enum {
  MUX_REPAIR_DONE = 0,            /**< repaired */
  MUX_REPAIR_ALREADY_FINISHED = 1 /**< a finished file: nothing changed */
};
/** mp4mux_repair flags. */
enum { MUX_REPAIR_EXAMINE = 1u << 0 /**< find where the repair would cut; change nothing */ };

#define MUX_REPAIR_MESSAGE_SIZE 256 /**< bytes of MuxRepairInfo.szMessage */

/** What mp4mux_repair found and did. */
typedef struct MuxRepairInfo {
  uint64_t u64KeptBytes;                   /**< the recording up to the end of the last good checkpoint */
  uint64_t u64FoundBytes;                  /**< the file as found */
  uint64_t u64FileSize;                    /**< the repaired file (0 when examining) */
  uint32_t u32Checkpoints;                 /**< good checkpoints the repair stands on */
  uint32_t u32VideoSamples;                /**< video samples kept */
  uint32_t u32AudioSamples;                /**< audio samples kept */
  char szMessage[MUX_REPAIR_MESSAGE_SIZE]; /**< what was found, for people */
} MuxRepairInfo;

/** Finishes a recording cut short (killed, power lost) from its recovery
 * checkpoints (#MUX_OPT_CHECKPOINT): every sample listed by the last good
 * checkpoint is kept, what follows it is dropped, and mdat and moov are
 * written as the finish would have written them then, with the metadata put
 * so far. pszOutPath NULL repairs in place; else the repaired file is
 * written there and pszPath is only read. The callback set must open
 * existing files without truncating them for "rb" and "rb+"; with
 * pfnTruncate an in-place repair cuts the file behind moov, else a "free"
 * box covers the rest. pstInfo may be NULL.
 * @return #MUX_REPAIR_DONE; #MUX_REPAIR_ALREADY_FINISHED, #MP4M_ERR_NOT_RECORDING
 *         or #MP4M_ERR_NO_CHECKPOINT with the file unchanged (and no copy
 *         made); another negative code when reading or writing failed.
 *         Never throws. */
MP4MUX_API int32_t mp4mux_repair(const char* pszPath, const char* pszOutPath, const MuxCreateParam* pstCallbacks,
                                 uint32_t u32Flags, MuxRepairInfo* pstInfo);

/** The engine's entry: runs operation u32Op (MP4MUXOP_* or MP4M_*) on the
 * instance hMux with the two parameters that operation documents.
 * @return 0 or positive on success, a negative error code on failure;
 *         #AV_ERR_INVALID_HANDLE when an operation that needs an instance
 *         gets NULL; #AV_ERR_INVALID_PARAMETER ("invalid operation code")
 *         for an unknown code with an instance. Never throws. */
MP4MUX_API int32_t MP4MUX(uint32_t u32Op, MP4MUX_HANDLE hMux, void* pParam1, void* pParam2);

/** Second entry. With s32Op #MP4MUX_EXT_SET_LOG, sets the process-wide log
 * switches: every switch is cleared, then mask bit 0 sets all modules from
 * u32Level, else bit 1 the buffered stream, bit 7 the muxer, bit 8 the codec
 * records, bit 9 the box writers. Within a module, level bit 4 switches its
 * error lines, bit 6 (muxer) the finish trace, bit 7 (box writers) the box
 * layout trace. Lines go to standard output. Other operations do nothing.
 * Not synchronised: set it before recording starts. */
MP4MUX_API void MP4MUX_EXT(int32_t s32Op, uint32_t u32Mask, uint32_t u32Level);

/** The last path component with its slash: a pointer to the last '/' in
 * pszPath, or NULL when there is none or pszPath is NULL. */
MP4MUX_API const char* mp4m_getlastcomponent(const char* pszPath);

#ifdef __cplusplus
}
#endif

#endif
