/* A small C application built only against the installed headers and
 * library: it records an H.264 elementary stream (and, if given, an ADTS
 * AAC stream) into one MP4 file through MP4MUX, with a fixed creation time
 * so that two runs on the same inputs give the same bytes.
 *
 *   app OUT.mp4 VIDEO.264 [AUDIO.aac]
 *
 * Spill files of the sample tables go beside OUT.mp4. */
#define _FILE_OFFSET_BITS 64
/* Both macros must stand before the first system header: this one declares fseeko and ftello under
   a strict C mode, the one above makes off_t 64 bits wide where it would otherwise be 32. */
#define _POSIX_C_SOURCE 200809L

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include "engine/mp4mux.h"

/* The other public headers must build as plain C too. */
#include <OMX_Component.h>
#include "platform/hsm/hsm_soft.h"
#include "protect/ksc_engine.h"

enum { VIDEO_TRACK = 1, AUDIO_TRACK = 2, VIDEO_FPS = 30, AAC_FRAME_SAMPLES = 1024, CACHE_SIZE = 64 * 1024 };
enum { NAL_SLICE = 1, NAL_IDR = 5, NAL_SPS = 7, NAL_PPS = 8 };
static const uint32_t FORMAT_TAG_AAC = 0xAAC0;

/* Set by main() before record() runs, since placed() reads it whenever the muxer opens or removes
   a spill file. */
static char g_szSpillDir[4096];

/* ---- memory and file callbacks on the C library ---- */

static void* memAlloc(size_t size) { return calloc(1, size == 0 ? 1 : size); }
static void memFree(void* pv) { free(pv); }
static int memCompare(const void* a, const void* b, size_t n) { return memcmp(a, b, n); }
static void* memCopy(void* d, const void* s, size_t n) { return memcpy(d, s, n); }
static void* memMove(void* d, const void* s, size_t n) { return memmove(d, s, n); }
static void* memFill(void* d, int c, size_t n) { return memset(d, c, n); }
/* Unlike memAlloc, which clears its block, this leaves the added bytes undefined. */
static void* memRealloc(void* pv, size_t size) { return realloc(pv, size); }

static int isSpillName(const char* pszPath) {
  size_t len = strlen(pszPath);
  return len > 4 && strcmp(pszPath + len - 4, ".tmp") == 0;
}

/* Spill files are named from their table and track, rooted at "/": they
 * are kept in the spill directory instead. */
static const char* placed(const char* pszPath, char* pszOut, size_t size) {
  /* Other paths come back unchanged, so the result may be either pszPath or pszOut, and the caller
     must keep both alive while using it. */
  if (!isSpillName(pszPath)) return pszPath;
  const char* pszBase = strrchr(pszPath, '/');
  pszBase = pszBase ? pszBase + 1 : pszPath;
  /* snprintf returns the length it needed, so n >= size means the path was cut; NULL then keeps a
     wrong file from being opened. With the directory "out", "/a.tmp" becomes "out/a.tmp". */
  int n = snprintf(pszOut, size, "%s/%s", g_szSpillDir, pszBase);
  return (n < 0 || (size_t)n >= size) ? NULL : pszOut;
}

static void* fileOpen(const char* pszPath, const char* pszMode, uint32_t u32CacheSize) {
  (void)u32CacheSize;
  char szPath[8192];
  const char* pszReal = placed(pszPath, szPath, sizeof szPath);
  return pszReal ? (void*)fopen(pszReal, pszMode) : NULL;
}
static size_t fileRead(void* pv, size_t size, size_t count, void* f) { return fread(pv, size, count, (FILE*)f); }
static int32_t fileSeek(void* f, int32_t off, int32_t origin) { return fseeko((FILE*)f, off, origin); }
static int32_t fileTell(void* f) { return (int32_t)ftello((FILE*)f); }
static int32_t fileClose(void* f) { return fclose((FILE*)f); }
static int32_t fileEof(void* f) { return feof((FILE*)f); }
static int32_t fileFlush(void* f) { return fflush((FILE*)f); }
static size_t fileWrite(const void* pv, size_t size, size_t count, void* f) {
  return fwrite(pv, size, count, (FILE*)f);
}
static int32_t fileRemove(const char* pszPath) {
  char szPath[8192];
  const char* pszReal = placed(pszPath, szPath, sizeof szPath);
  return pszReal ? remove(pszReal) : -1;
}
/* The 64-bit pair covers positions past 2147483647, which the int32_t of fileSeek and fileTell
   cannot hold. */
static int32_t fileSeek64(void* f, int64_t off, int32_t origin) { return fseeko((FILE*)f, (off_t)off, origin); }
static int64_t fileTell64(void* f) { return (int64_t)ftello((FILE*)f); }

/* ---- inputs ---- */

typedef struct Buffer {
  /* An all-zero Buffer is a valid empty one: realloc of NULL allocates and free of NULL does
     nothing. The owner frees pby. */
  uint8_t* pby;
  size_t size;
  size_t cap;
} Buffer;

/* pby must not point into b itself, because growing may move the block. On failure b keeps its old
   contents. */
static int append(Buffer* b, const uint8_t* pby, size_t n) {
  if (b->size + n > b->cap) {
    /* Doubling keeps the number of reallocations low. With cap 4096 and size 4000, adding 5000
       bytes needs 9000, so cap goes through 8192 to 16384. */
    size_t cap = b->cap ? b->cap : 4096;
    while (cap < b->size + n) cap *= 2;
    /* Kept apart from b->pby until it is known to be good, or a failure would lose the old block. */
    uint8_t* p = realloc(b->pby, cap);
    if (!p) return -1;
    b->pby = p;
    b->cap = cap;
  }
  memcpy(b->pby + b->size, pby, n);
  b->size += n;
  return 0;
}

static int readFile(const char* pszPath, Buffer* b) {
  FILE* f = fopen(pszPath, "rb");
  if (!f) return -1;
  uint8_t chunk[65536];
  size_t n;
  int rc = 0;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
    if (append(b, chunk, n) != 0) rc = -1;
  }
  /* fread returns 0 at the end of the file and on an error alike; only ferror tells them apart. */
  if (ferror(f)) rc = -1;
  fclose(f);
  return rc;
}

/* The NAL unit after the start code at or after *pPos: its bytes are
 * [*pStart, *pEnd); *pPos moves to the next start code. */
static int nextNal(const Buffer* b, size_t* pPos, size_t* pStart, size_t* pEnd) {
  /* For 00 00 00 01 67 42 00 00 00 01 68 the first call matches at 1 and returns [4, 6), the bytes
     67 42; the second returns [10, 11). */
  size_t i = *pPos;
  while (i + 3 <= b->size && !(b->pby[i] == 0 && b->pby[i + 1] == 0 && b->pby[i + 2] == 1)) ++i;
  if (i + 3 > b->size) return 0;
  size_t start = i + 3;
  size_t j = start;
  while (j + 3 <= b->size && !(b->pby[j] == 0 && b->pby[j + 1] == 0 && (b->pby[j + 2] == 1 || b->pby[j + 2] == 0))) ++j;
  /* Three zeros end a unit as well as 00 00 01 does, so the extra zero of a 4-byte start code is
     not taken as payload. If neither follows, the unit runs to the end of the buffer. */
  size_t end = j + 3 <= b->size ? j : b->size;
  *pStart = start;
  *pEnd = end;
  *pPos = end;
  return 1;
}

static const uint8_t kStartCode[4] = {0, 0, 0, 1};

typedef struct Picture {
  Buffer stData; /* slices, each behind a 4-byte start code */
  int bKey;
} Picture;

typedef struct Video {
  Buffer stConfig; /* SPS and PPS, each behind a 4-byte start code */
  Picture* pstPics;
  size_t count;
} Video;

/* One picture per slice that starts at macroblock 0 (first_mb_in_slice is
 * ue(v), so a set top bit after the header means 0). */
static int splitVideo(const Buffer* b, Video* v) {
  size_t pos = 0, start, end, cap = 0;
  while (nextNal(b, &pos, &start, &end)) {
    /* Start codes with nothing between them give an empty unit, which has no header byte to read. */
    if (end <= start) continue;
    /* The low five bits of the header hold the unit type: 0x65 gives 5, an IDR slice. */
    uint32_t u32Type = b->pby[start] & 0x1f;
    /* Parameter sets count only until the first picture; later ones are dropped, as are units of
       other types. */
    if ((u32Type == NAL_SPS || u32Type == NAL_PPS) && v->count == 0) {
      if (append(&v->stConfig, kStartCode, 4) || append(&v->stConfig, b->pby + start, end - start)) return -1;
    } else if (u32Type == NAL_SLICE || u32Type == NAL_IDR) {
      if (end - start < 2) return -1;
      /* A second byte of 0x88 opens a new picture, while 0x40 continues the current one. The count
         test gives the very first slice a picture in either case, so that count - 1 below is a
         valid index. */
      if ((b->pby[start + 1] & 0x80) != 0 || v->count == 0) {
        if (v->count == cap) {
          cap = cap ? cap * 2 : 64;
          Picture* p = realloc(v->pstPics, cap * sizeof *p);
          if (!p) return -1;
          v->pstPics = p;
        }
        /* realloc leaves new entries undefined, and append() relies on size and cap starting at
           zero. */
        memset(&v->pstPics[v->count], 0, sizeof v->pstPics[0]);
        ++v->count;
      }
      Picture* pic = &v->pstPics[v->count - 1];
      /* One IDR slice is enough to mark the whole picture as a key frame. */
      pic->bKey |= u32Type == NAL_IDR;
      if (append(&pic->stData, kStartCode, 4) || append(&pic->stData, b->pby + start, end - start)) return -1;
    }
  }
  return v->count > 0 && v->stConfig.size > 0 ? 0 : -1;
}

typedef struct Adts {
  size_t* pOffsets; /* of each frame's payload, without its header */
  size_t* pSizes;
  size_t count;
  uint32_t u32SampleRate;
  uint32_t u32Channels;
} Adts;

static int splitAdts(const Buffer* b, Adts* a) {
  static const uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                      22050, 16000, 12000, 11025, 8000,  7350};
  size_t pos = 0, cap = 0;
  /* Seven bytes are the shortest header; a shorter rest at the end is ignored. */
  while (pos + 7 <= b->size) {
    const uint8_t* h = b->pby + pos;
    if (h[0] != 0xff || (h[1] & 0xf0) != 0xf0) return -1;
    /* A set bit means that no CRC follows, so the header has 7 bytes instead of 9. */
    size_t header = (h[1] & 0x01) ? 7 : 9;
    /* The 13-bit length is spread over three bytes and includes the header. Low bits 0 in h[3],
       0x2e in h[4] and 0x60 in h[5] give 46 * 8 + 3 = 371. */
    size_t length = ((size_t)(h[3] & 0x03) << 11) | ((size_t)h[4] << 3) | (h[5] >> 5);
    uint32_t u32RateIndex = (h[2] >> 2) & 0x0f;
    /* Besides bounding the reads, length >= header guarantees that pos advances and that the
       payload size below cannot wrap. */
    if (length < header || pos + length > b->size || u32RateIndex >= 13) return -1;
    /* Rate and channels come from the first frame alone; later headers are not compared with it. */
    if (a->count == 0) {
      a->u32SampleRate = kRates[u32RateIndex];
      a->u32Channels = ((uint32_t)(h[2] & 0x01) << 2) | (h[3] >> 6);
    }
    if (a->count == cap) {
      cap = cap ? cap * 2 : 128;
      size_t* o = realloc(a->pOffsets, cap * sizeof *o);
      if (!o) return -1;
      /* Stored at once, because the old block is gone as soon as realloc succeeds. */
      a->pOffsets = o;
      size_t* s = realloc(a->pSizes, cap * sizeof *s);
      if (!s) return -1;
      a->pSizes = s;
    }
    /* Offsets into b, not copies, so the input buffer must outlive the recording. */
    a->pOffsets[a->count] = pos + header;
    a->pSizes[a->count] = length - header;
    ++a->count;
    pos += length;
  }
  return a->count > 0 ? 0 : -1;
}

/* ---- recording ---- */

static uint32_t frameTimeMs(uint64_t u64Index, uint32_t u32TicksPerFrame, uint32_t u32TicksPerSecond) {
  /* Computed from the index in 64 bits, multiplying first, so rounding does not add up: at 30 fps
     frames 1, 2 and 3 fall at 33, 66 and 100 ms. */
  return (uint32_t)(u64Index * u32TicksPerFrame * 1000 / u32TicksPerSecond);
}

/* Destroys the instance, so the caller must return without touching h again. The error is printed
   first, while the instance still exists. */
static int failed(MP4MUX_HANDLE h, const char* pszStep) {
  MuxErrorInfo info;
  memset(&info, 0, sizeof info);
  MP4MUX(MP4MUXOP_GET_LAST_ERROR, h, NULL, &info);
  fprintf(stderr, "app: %s failed: %d %s\n", pszStep, (int)info.s32Code, info.pszText ? info.pszText : "");
  MP4MUX(MP4MUXOP_DESTROY_INSTANCE, h, NULL, NULL);
  return 1;
}

static int record(const char* pszOut, const Video* v, const Buffer* pstAudio, const Adts* a) {
  MuxCreateParam create;
  memset(&create, 0, sizeof create);
  create.stMemCb.pfnAlloc = memAlloc;
  create.stMemCb.pfnFree = memFree;
  create.stMemCb.pfnCompare = memCompare;
  create.stMemCb.pfnCopy = memCopy;
  create.stMemCb.pfnMove = memMove;
  create.stMemCb.pfnFill = memFill;
  create.stMemCb.pfnRealloc = memRealloc;
  create.stFileCb.pfnOpen = fileOpen;
  create.stFileCb.pfnRead = fileRead;
  create.stFileCb.pfnSeek = fileSeek;
  create.stFileCb.pfnTell = fileTell;
  create.stFileCb.pfnClose = fileClose;
  create.stFileCb.pfnEof = fileEof;
  create.stFileCb.pfnFlush = fileFlush;
  create.stFileCb.pfnWrite = fileWrite;
  create.stFileCb.pfnRemove = fileRemove;
  create.stFileCb.pfnSeek64 = fileSeek64;
  create.stFileCb.pfnTell64 = fileTell64;

  MP4MUX_HANDLE h = NULL;
  if (MP4MUX(MP4MUXOP_CREATE_INSTANCE, NULL, &create, &h) != 0 || h == NULL) {
    /* There is no instance yet, so failed() cannot be used here. */
    fprintf(stderr, "app: create failed\n");
    return 1;
  }

  MuxStreamInfo video;
  memset(&video, 0, sizeof video);
  video.u32TrackId = VIDEO_TRACK;
  video.u32Width = 320;
  video.u32Height = 240;
  video.u32Fourcc = MP4MUX_FOURCC('H', '2', '6', '4');
  video.pbyCodecPrivate = v->stConfig.pby;
  video.u32CodecPrivateSize = (uint32_t)v->stConfig.size;

  MuxStreamInfo audio;
  memset(&audio, 0, sizeof audio);
  audio.u32TrackId = AUDIO_TRACK;
  audio.u32SampleRate = a->u32SampleRate;
  audio.u32BitsPerSample = 16;
  audio.u32Channels = a->u32Channels;
  audio.u32FormatTag = FORMAT_TAG_AAC;
  memcpy(audio.abyLanguage, "und", 3);

  MuxOpenParam open;
  memset(&open, 0, sizeof open);
  open.pszFileName = pszOut;
  open.u32Flags = MUX_OPEN_HAS_VIDEO;
  open.u32VideoNum = 1;
  open.pstVideo = &video;
  /* Without audio the record above holds zeros from the empty Adts and is not passed on. */
  if (a->count > 0) {
    open.u32Flags |= MUX_OPEN_HAS_AUDIO;
    open.u32AudioNum = 1;
    open.pstAudio = &audio;
  }
  open.u32CacheSize = CACHE_SIZE;
  open.u32Options = MUX_OPT_CTTS;
  const uint32_t au32Time[7] = {2024, 2, 14, 4, 10, 30, 5};
  memcpy(open.au32Time, au32Time, sizeof au32Time);
  if (MP4MUX(MP4MUXOP_OPEN, h, &open, NULL) != 0) return failed(h, "open");

  /* Video and audio interleaved by time, video first on a tie. */
  size_t iv = 0, ia = 0;
  uint32_t u32End = 0;
  while (iv < v->count || ia < a->count) {
    /* A stream that has run out gets the largest time, so the other one is chosen until it ends
       too. */
    uint32_t tv = iv < v->count ? frameTimeMs(iv, 1, VIDEO_FPS) : UINT32_MAX;
    /* The count test also avoids a division by zero, as the sample rate is 0 when no audio was
       given. */
    uint32_t ta = ia < a->count ? frameTimeMs(ia, AAC_FRAME_SAMPLES, a->u32SampleRate) : UINT32_MAX;
    MuxFrame frame;
    memset(&frame, 0, sizeof frame);
    /* With audio at 48000 Hz the order starts V0, A0, A21, V33, A42, A64, V66 (times in ms). */
    if (tv <= ta) {
      frame.pbyData = v->pstPics[iv].stData.pby;
      frame.u32Length = (uint32_t)v->pstPics[iv].stData.size;
      frame.u32StreamType = MUX_STREAM_VIDEO;
      frame.u32TrackId = VIDEO_TRACK;
      frame.u32Timestamp = tv;
      frame.u32CompositionTime = tv;
      frame.u32Flags = v->pstPics[iv].bKey ? MUX_FRAME_SYNC : 0;
      ++iv;
    } else {
      frame.pbyData = pstAudio->pby + a->pOffsets[ia];
      frame.u32Length = (uint32_t)a->pSizes[ia];
      frame.u32StreamType = MUX_STREAM_AUDIO;
      frame.u32TrackId = AUDIO_TRACK;
      frame.u32Timestamp = ta;
      ++ia;
    }
    uint64_t u64Estimate = 0;
    if (MP4MUX(MP4M_PUT_ONE_FRAME, h, &frame, &u64Estimate) != 0) return failed(h, "put frame");
  }
  /* The end is one frame past the start of the last picture: 60 pictures end at 2000 ms, though
     the last starts at 1966. Audio does not extend it. */
  u32End = frameTimeMs(v->count, 1, VIDEO_FPS);

  MuxFinishParam finish;
  memset(&finish, 0, sizeof finish);
  finish.u32EndTime = u32End;
  if (MP4MUX(MP4M_FINISH_SOURCE, h, &finish, NULL) != 0) return failed(h, "finish");
  if (MP4MUX(MP4MUXOP_DESTROY_INSTANCE, h, NULL, NULL) != 0) {
    fprintf(stderr, "app: destroy failed\n");
    return 1;
  }
  printf("app: %s: %zu video frames, %zu audio frames\n", pszOut, v->count, a->count);
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    fprintf(stderr, "usage: %s OUT.mp4 VIDEO.264 [AUDIO.aac]\n", argv[0]);
    return 2;
  }
  const char* pszSlash = strrchr(argv[1], '/');
  if (pszSlash) {
    /* "out/x.mp4" gives "out". For "/x.mp4" the directory is empty, and the slash that placed()
       adds makes it the root. */
    snprintf(g_szSpillDir, sizeof g_szSpillDir, "%.*s", (int)(pszSlash - argv[1]), argv[1]);
  } else {
    snprintf(g_szSpillDir, sizeof g_szSpillDir, ".");
  }

  Buffer stVideoBytes = {0}, stAudioBytes = {0};
  Video stVideo = {0};
  Adts stAdts = {0};
  if (readFile(argv[2], &stVideoBytes) != 0 || splitVideo(&stVideoBytes, &stVideo) != 0) {
    fprintf(stderr, "app: %s: not an H.264 stream with SPS and PPS\n", argv[2]);
    return 2;
  }
  if (argc == 4 && (readFile(argv[3], &stAudioBytes) != 0 || splitAdts(&stAudioBytes, &stAdts) != 0)) {
    fprintf(stderr, "app: %s: not an ADTS stream\n", argv[3]);
    return 2;
  }
  /* Audio payloads are read straight from stAudioBytes, so the inputs are freed only after this
     returns. */
  int rc = record(argv[1], &stVideo, &stAudioBytes, &stAdts);

  /* Each picture owns its data, which must go before the array that holds the pointers. Without
     audio the last pointers are NULL, which free accepts. */
  for (size_t i = 0; i < stVideo.count; ++i) free(stVideo.pstPics[i].stData.pby);
  free(stVideo.pstPics);
  free(stVideo.stConfig.pby);
  free(stVideoBytes.pby);
  free(stAudioBytes.pby);
  free(stAdts.pOffsets);
  free(stAdts.pSizes);
  return rc;
}
