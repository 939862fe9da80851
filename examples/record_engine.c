/* Records an H.264 elementary stream into an MP4 file with the muxing
 * engine alone, through its one entry MP4MUX:
 *
 *   record_engine INPUT.h264 OUTPUT.mp4
 *
 * Build:  cc record_engine.c h264_stream.c $(pkg-config --cflags --libs omx_mp4mux)
 *
 * The engine does no memory or file work of its own: it calls the functions
 * of two tables that the application hands in (here the C library's), so
 * the same engine writes plain files, protected files or anything else. */
#define _GNU_SOURCE /* mkdtemp, fseeko */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include "engine/mp4mux.h"
#include "h264_stream.h"

/* Bytes of output cache; as much again holds the sample tables in memory
 * before they continue in temporary "spill" files. Memory use stays fixed
 * however long the recording. */
enum { CACHE_SIZE = 512 * 1024, VIDEO_TRACK = 1 };

/* ---- memory functions: the C library's; the allocation must be zeroed ---- */

static void* memAlloc(size_t size) { return calloc(1, size ? size : 1); }
static void memFree(void* pv) { free(pv); }
static int memCompare(const void* a, const void* b, size_t n) { return memcmp(a, b, n); }
static void* memCopy(void* d, const void* s, size_t n) { return memcpy(d, s, n); }
static void* memMove(void* d, const void* s, size_t n) { return memmove(d, s, n); }
static void* memFill(void* d, int c, size_t n) { return memset(d, c, n); }
static void* memRealloc(void* pv, size_t size) { return realloc(pv, size); }

/* ---- file functions: stdio streams ----
 *
 * Besides the output file the engine opens spill files for its sample
 * tables, with names such as "/v_stts_1_OUTPUT.mp4.tmp" (ending in ".tmp").
 * Where they go is the application's choice: here a private temporary
 * directory, removed at the end. */

static char g_szSpillDir[] = "/tmp/record_engine_XXXXXX";

static const char* realPath(const char* pszName, char* pszBuf, size_t size) {
  size_t len = strlen(pszName);
  if (len < 4 || strcmp(pszName + len - 4, ".tmp") != 0) return pszName;
  while (*pszName == '/') ++pszName;
  int n = snprintf(pszBuf, size, "%s/%s", g_szSpillDir, pszName);
  return n > 0 && (size_t)n < size ? pszBuf : NULL;
}

static void* fileOpen(const char* pszName, const char* pszMode, uint32_t u32CacheSize) {
  (void)u32CacheSize; /* a hint for buffered storage; stdio buffers on its own */
  char szPath[4096];
  const char* pszPath = realPath(pszName, szPath, sizeof szPath);
  return pszPath ? fopen(pszPath, pszMode) : NULL;
}
static size_t fileRead(void* pv, size_t size, size_t count, void* f) { return fread(pv, size, count, f); }
static size_t fileWrite(const void* pv, size_t size, size_t count, void* f) { return fwrite(pv, size, count, f); }
static int32_t fileSeek(void* f, int32_t off, int32_t origin) { return fseeko(f, off, origin); }
static int32_t fileTell(void* f) { return (int32_t)ftello(f); }
static int32_t fileSeek64(void* f, int64_t off, int32_t origin) { return fseeko(f, (off_t)off, origin); }
static int64_t fileTell64(void* f) { return (int64_t)ftello(f); }
static int32_t fileClose(void* f) { return fclose(f); }
static int32_t fileEof(void* f) { return feof((FILE*)f); }
static int32_t fileFlush(void* f) { return fflush(f); }
static int32_t fileSync(void* f) { return fflush(f) == 0 && fsync(fileno(f)) == 0 ? 0 : -1; }
static int32_t fileRemove(const char* pszName) {
  char szPath[4096];
  const char* pszPath = realPath(pszName, szPath, sizeof szPath);
  return pszPath ? remove(pszPath) : -1;
}

/* Prints why the last operation on the instance failed: its code and the
 * trail of functions the failure passed through. */
static void printLastError(MP4MUX_HANDLE hMux, const char* pszWhat, int32_t s32Result) {
  MuxErrorInfo stInfo;
  memset(&stInfo, 0, sizeof stInfo);
  MP4MUX(MP4MUXOP_GET_LAST_ERROR, hMux, NULL, &stInfo);
  fprintf(stderr, "record_engine: %s failed (%d): %s\n", pszWhat, (int)s32Result, stInfo.pszText ? stInfo.pszText : "");
}

static int record(const H264Stream* pstIn, const char* pszOut) {
  /* 1. Create an instance with the two callback tables. */
  MuxCreateParam stCreate;
  memset(&stCreate, 0, sizeof stCreate);
  stCreate.stMemCb = (MemCallbacks){memAlloc, memFree, memCompare, memCopy, memMove, memFill, memRealloc, {0}};
  stCreate.stFileCb = (FileCallbacks){fileOpen,  fileRead,   fileSeek,   fileTell,   fileClose, fileEof, fileFlush,
                                      fileWrite, fileRemove, fileSeek64, fileTell64, fileSync,  NULL};
  MP4MUX_HANDLE hMux = NULL;
  if (MP4MUX(MP4MUXOP_CREATE_INSTANCE, NULL, &stCreate, &hMux) != 0) {
    fprintf(stderr, "record_engine: cannot create a muxer instance\n");
    return 1;
  }

  /* 2. Open the output: one video source. The codec data is the stream's
   *    SPS and PPS behind start codes; the engine builds the "avcC" record
   *    from them. */
  MuxStreamInfo stVideo;
  memset(&stVideo, 0, sizeof stVideo);
  stVideo.u32TrackId = VIDEO_TRACK;
  stVideo.u32Width = pstIn->u32Width;
  stVideo.u32Height = pstIn->u32Height;
  stVideo.u32Fourcc = MP4MUX_FOURCC('a', 'v', 'c', '1');
  stVideo.pbyCodecPrivate = pstIn->pbyConfig;
  stVideo.u32CodecPrivateSize = (uint32_t)pstIn->uConfigSize;

  MuxOpenParam stOpen;
  memset(&stOpen, 0, sizeof stOpen);
  stOpen.pszFileName = pszOut; /* kept by the instance until it is destroyed */
  stOpen.u32Flags = MUX_OPEN_HAS_VIDEO;
  stOpen.u32VideoNum = 1;
  stOpen.pstVideo = &stVideo;
  stOpen.u32CacheSize = CACHE_SIZE;
  stOpen.u32Options = 0; /* 64-bit chunk offsets, no composition offsets (no B-frames) */
  time_t now = time(NULL);
  struct tm stNow;
  localtime_r(&now, &stNow);
  const uint32_t au32Time[7] = {(uint32_t)stNow.tm_year + 1900, (uint32_t)stNow.tm_mon,  (uint32_t)stNow.tm_mday,
                                (uint32_t)stNow.tm_wday,        (uint32_t)stNow.tm_hour, (uint32_t)stNow.tm_min,
                                (uint32_t)stNow.tm_sec};
  memcpy(stOpen.au32Time, au32Time, sizeof au32Time);
  int32_t s32Ret = MP4MUX(MP4MUXOP_OPEN, hMux, &stOpen, NULL);
  if (s32Ret < 0) {
    printLastError(hMux, "open", s32Ret);
    MP4MUX(MP4MUXOP_DESTROY_INSTANCE, hMux, NULL, NULL);
    return 1;
  }

  /* 3. One frame per access unit, as it came from the encoder (Annex B):
   *    the engine turns start codes into lengths. Times are milliseconds
   *    from the start of the file, the first frame at 0. */
  for (size_t u = 0; u < pstIn->uUnitCount && s32Ret >= 0; ++u) {
    MuxFrame stFrame;
    memset(&stFrame, 0, sizeof stFrame);
    stFrame.pbyData = pstIn->pbyFile + pstIn->pstUnits[u].uOffset;
    stFrame.u32Length = (uint32_t)pstIn->pstUnits[u].uSize;
    stFrame.u32StreamType = MUX_STREAM_VIDEO;
    stFrame.u32TrackId = VIDEO_TRACK;
    stFrame.u32Timestamp = h264UnitTimeMs(u);
    stFrame.u32CompositionTime = stFrame.u32Timestamp;
    stFrame.u32Flags = pstIn->pstUnits[u].bKey ? MUX_FRAME_SYNC : 0;
    uint64_t u64Estimate = 0; /* the size the file would have if finished now */
    s32Ret = MP4MUX(MP4M_PUT_ONE_FRAME, hMux, &stFrame, &u64Estimate);
    if (s32Ret < 0) printLastError(hMux, "frame", s32Ret);
  }

  /* 4. Finish: the trailer ("moov") with every sample's place, size and
   *    time. The end time gives the last frame its duration. Even after a
   *    failed frame, finishing leaves the file readable up to it. */
  MuxFinishParam stFinish;
  memset(&stFinish, 0, sizeof stFinish);
  stFinish.u32EndTime = h264UnitTimeMs(pstIn->uUnitCount);
  int32_t s32Finish = MP4MUX(MP4M_FINISH_SOURCE, hMux, &stFinish, NULL);
  if (s32Finish < 0) printLastError(hMux, "finish", s32Finish);

  /* 5. Destroy: closes the file, removes the spill files, frees all. */
  MP4MUX(MP4MUXOP_DESTROY_INSTANCE, hMux, NULL, NULL);
  if (s32Ret < 0 || s32Finish < 0) return 1;
  printf("record_engine: %s: %zu frames, %ux%u, %.3f s\n", pszOut, pstIn->uUnitCount, pstIn->u32Width, pstIn->u32Height,
         stFinish.u32EndTime / 1000.0);
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s INPUT.h264 OUTPUT.mp4\n", argv[0]);
    return 2;
  }
  H264Stream stIn;
  if (h264StreamLoad(argv[1], &stIn) != 0) return 2;
  if (mkdtemp(g_szSpillDir) == NULL) {
    perror("record_engine: mkdtemp");
    h264StreamFree(&stIn);
    return 1;
  }
  int rc = record(&stIn, argv[2]);
  rmdir(g_szSpillDir);
  h264StreamFree(&stIn);
  return rc;
}
