/* The MP4 muxing engine's external interface: the operation entry, its
 * operation codes and the records a caller hands to it. The records are
 * shared with C applications: plain C layout, no packing. */
#ifndef MP4MUX_ENGINE_MP4MUX_H
#define MP4MUX_ENGINE_MP4MUX_H

#include <stddef.h>
#include <stdint.h>

#include "bitstream/bs_types.h"
#include "common/mp4mux_error.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void* MP4MUX_HANDLE;

enum {
  MP4MUXOP_GET_VERSION = 0x1000,
  MP4MUXOP_CREATE_INSTANCE = 0x1001,
  MP4MUXOP_OPEN = 0x1002,
  MP4M_PUT_ONE_FRAME = 0x1003,
  MP4M_FINISH_SOURCE = 0x1011,
  MP4MUXOP_DESTROY_INSTANCE = 0x1012,
  MP4MUXOP_GET_LAST_ERROR = 0x1100,
  MP4M_PUT_PRIVATE_DATA = 0x1200,
  MP4MUXOP_SET_DEBUG_LOG = 10000
};

enum { MP4MUX_EXT_SET_LOG = 1 };

#define MP4MUX_VERSION_TEXT "2.1.2.4"
#define MP4MUX_BUILD_DATE_TEXT "2022-08-18/17:53"

enum { MUX_STREAM_VIDEO = 1, MUX_STREAM_AUDIO = 2 };

/* MuxOpenParam.u32Flags */
enum { MUX_OPEN_HAS_VIDEO = 1u << 0, MUX_OPEN_HAS_AUDIO = 1u << 1 };

/* MuxOpenParam.u32Options */
enum {
  MUX_OPT_STCO32 = 1u << 0,
  MUX_OPT_CTTS = 1u << 1,
  MUX_OPT_CPRT = 1u << 3,
  MUX_OPT_UDTA = 1u << 4,
  /* Recovery checkpoints in mdat every u32CheckpointInterval ms of media
   * time, each followed by a flush and a sync of the output, so that a
   * recording cut short can be finished by mp4mux_repair. */
  MUX_OPT_CHECKPOINT = 1u << 6
};

/* MuxFrame.u32Flags */
enum { MUX_FRAME_SYNC = 1u << 0 };

/* Four characters, the first in the lowest byte. */
#define MP4MUX_FOURCC(a, b, c, d) \
  ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) | ((uint32_t)(uint8_t)(c) << 16) | ((uint32_t)(uint8_t)(d) << 24))

typedef struct MuxCreateParam {
  MemCallbacks stMemCb; /* seven functions, then five reserved slots (neither read nor copied) */
  FileCallbacks stFileCb;
} MuxCreateParam;

typedef struct MuxStreamInfo {
  uint32_t u32TrackId;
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
  union {
    uint32_t u32Fourcc;
    uint32_t u32FormatTag;
  };
  uint8_t* pbyCodecPrivate;
  uint32_t u32CodecPrivateSize;
  uint8_t abyLanguage[3];
} MuxStreamInfo;

typedef struct MuxFtypInfo {
  uint32_t u32MajorBrand;
  uint32_t u32MinorVersion;
  uint32_t u32BrandNum;
  uint32_t* pu32Brands;
} MuxFtypInfo;

typedef struct PrivBoxEntry {
  uint32_t u32BoxType;
  uint8_t* pbyData;
  uint32_t u32Size;
} PrivBoxEntry;

typedef struct PrivBoxTable {
  uint32_t u32Depth;
  PrivBoxEntry* pstEntries;
  uint32_t u32CacheSize;
} PrivBoxTable;

typedef struct MuxOpenParam {
  const char* pszFileName;
  uint32_t u32Flags;
  uint32_t u32VideoNum;
  MuxStreamInfo* pstVideo;
  uint32_t u32AudioNum;
  MuxStreamInfo* pstAudio;
  uint32_t u32CacheSize;
  uint32_t u32Reserved0;
  uint64_t u64Reserved1;
  uint32_t u32CheckpointInterval; /* ms between checkpoints with MUX_OPT_CHECKPOINT; 0: 1000 */
  uint32_t u32Options;
  uint32_t au32Time[7]; /* year, month 0-11, day, weekday, hours, minutes, seconds */
  MuxFtypInfo* pstFtypInfo;
  uint32_t u32PrivBoxTableNum;
  PrivBoxTable* pstPrivBoxTable;
} MuxOpenParam;

typedef struct MuxFrame {
  uint8_t* pbyData;
  uint32_t u32Length;
  uint32_t u32StreamType;
  uint32_t u32TrackId;
  uint32_t u32Timestamp;
  uint32_t u32CompositionTime;
  uint32_t u32Flags;
} MuxFrame;

typedef struct MuxFinishParam {
  uint32_t au32Reserved[3];
  uint32_t u32EndTime;
} MuxFinishParam;

typedef struct MuxErrorInfo {
  int32_t s32Code;
  const char* pszText;
  int64_t s64Info;
} MuxErrorInfo;

/* The records' layout is part of the interface: a C application built on
 * its own must see the same sizes and offsets (LP64, natural alignment). */
#ifdef __cplusplus
#define MP4MUX_LAYOUT_CHECK(cond) static_assert(cond, #cond)
#else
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
MP4MUX_LAYOUT_CHECK(offsetof(MuxErrorInfo, pszText) == 8);
MP4MUX_LAYOUT_CHECK(offsetof(MuxErrorInfo, s64Info) == 16);
#endif

int32_t MP4MUX(uint32_t u32Op, MP4MUX_HANDLE hMux, void* pParam1, void* pParam2);
void MP4MUX_EXT(int32_t s32Op, uint32_t u32Mask, uint32_t u32Level);
const char* mp4m_getlastcomponent(const char* pszPath);

#ifdef __cplusplus
}
#endif

#endif
