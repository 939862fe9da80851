/* Records an H.264 elementary stream into an MP4 file through the OpenMAX
 * mux component, as a recorder application drives it:
 *
 *   record_component INPUT.h264 OUTPUT.mp4
 *
 * Build:  cc record_component.c h264_stream.c $(pkg-config --cflags --libs omx_mp4mux) -lpthread
 *
 * The steps: load the component, configure it in OMX_StateLoaded (ports,
 * source, file name), move it to OMX_StateExecuting, add a recording stream
 * and switch recording on, hand over one buffer per access unit, end the
 * stream with an end-of-stream buffer, and wait for the component's event
 * that the file is closed. Events arrive on the component's own thread. */
#define _GNU_SOURCE /* pthread_cond_timedwait with CLOCK_REALTIME */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "component/omx_mp4mux_component.h" /* OMX_ComponentInit and the OpenMAX types */
#include "h264_stream.h"

enum {
  VIDEO_PORT = 0,   /* the component's port index of our one source */
  STREAM_ID = 1,    /* our name for the recording stream; buffers carry it */
  WAIT_SECONDS = 30 /* how long to wait for the file-closed event at most */
};

/* ---- what the event handler learns, shared with the main thread ---- */

typedef struct App {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  int bClosed;        /* OMX_EventMuxFileClosed arrived */
  int bFailed;        /* an error event arrived */
  uint64_t u64Frames; /* video frames the closed file holds */
} App;

static OMX_ERRORTYPE onEvent(OMX_HANDLETYPE hComponent, OMX_PTR pAppData, OMX_EVENTTYPE eEvent, OMX_U32 nData1,
                             OMX_U32 nData2, OMX_PTR pEventData) {
  (void)hComponent;
  App* pstApp = pAppData;
  pthread_mutex_lock(&pstApp->mutex);
  switch (eEvent) {
    case OMX_EventCmdComplete: /* a state change finished (before SendCommand returned) */ break;
    case OMX_EventMuxRecordStart: { /* the payload lives only during this call */
      const RecordFileEvent* pstFile = pEventData;
      printf("record_component: opened %s%s\n", pstFile->szDir, pstFile->szFileName);
      break;
    }
    case OMX_EventMuxFirstVideoFrame: break;
    case OMX_EventMuxWriteError:
    case OMX_EventMuxHardwareError: {
      const FrameEvent* pstFrame = pEventData;
      fprintf(stderr, "record_component: frame at %lld ms not written (0x%x)\n", (long long)pstFrame->s64Timestamp,
              (unsigned)FrameEventErrorCode(pstFrame));
      pstApp->bFailed = 1;
      break;
    }
    case OMX_EventError: /* nData1: the error; nData2: what it is about */
      fprintf(stderr, "record_component: error 0x%llx (%llu)\n", (unsigned long long)nData1,
              (unsigned long long)nData2);
      pstApp->bFailed = 1;
      break;
    case OMX_EventMuxFileClosed: {
      const RecordFileEvent* pstFile = pEventData;
      pstApp->u64Frames = pstFile->u64VideoFrames;
      pstApp->bClosed = 1;
      break;
    }
    default: break;
  }
  pthread_cond_broadcast(&pstApp->cond);
  pthread_mutex_unlock(&pstApp->mutex);
  return OMX_ErrorNone;
}

/* Buffers come back before OMX_EmptyThisBuffer returns: nothing to do. */
static OMX_ERRORTYPE onBufferDone(OMX_HANDLETYPE hComponent, OMX_PTR pAppData, OMX_BUFFERHEADERTYPE* pstBuffer) {
  (void)hComponent;
  (void)pAppData;
  (void)pstBuffer;
  return OMX_ErrorNone;
}

/* Every call returns an OpenMAX error code; the first failure ends the run. */
static int check(OMX_ERRORTYPE eErr, const char* pszWhat) {
  if (eErr == OMX_ErrorNone) return 0;
  fprintf(stderr, "record_component: %s failed: 0x%x\n", pszWhat, (unsigned)eErr);
  return -1;
}

/* Ports, source and file name; in OMX_StateLoaded. */
static int configure(OMX_HANDLETYPE hMux, const H264Stream* pstIn, const char* pszOut) {
  /* One video port (and no audio port) at index 0. */
  MuxPortCountsConfig stCounts = {0, 1};
  if (check(OMX_SetConfig(hMux, OMX_IndexMuxAddPorts, &stCounts), "adding the port")) return -1;
  OMX_PARAM_PORTDEFINITIONTYPE stPort;
  memset(&stPort, 0, sizeof stPort);
  stPort.nSize = sizeof stPort;
  stPort.nPortIndex = VIDEO_PORT;
  stPort.eDir = OMX_DirInput;
  stPort.eDomain = OMX_PortDomainVideo;
  stPort.nBufferCountActual = 4;
  stPort.nBufferCountMin = 1;
  stPort.nBufferSize = 1024 * 1024;
  if (check(OMX_SetConfig(hMux, OMX_IndexMuxEnablePort, &stPort), "enabling the port")) return -1;

  /* The source: H.264 of the stream's size, with its parameter sets. */
  MuxCodecConfig stCodec = {0, 0}; /* video source 0: H.264 */
  MuxVideoSizeConfig stSize = {0, pstIn->u32Width, pstIn->u32Height};
  MuxCodecDataConfig stData = {VIDEO_PORT, pstIn->uConfigSize, pstIn->pbyConfig};
  MuxSwitchConfig stNoAudio = {0};
  if (check(OMX_SetConfig(hMux, OMX_IndexMuxVideoCodec, &stCodec), "the video codec") ||
      check(OMX_SetConfig(hMux, OMX_IndexMuxVideoSize, &stSize), "the picture size") ||
      check(OMX_SetConfig(hMux, OMX_IndexMuxCodecConfigData, &stData), "the parameter sets") ||
      check(OMX_SetConfig(hMux, OMX_IndexMuxAudioEnable, &stNoAudio), "audio off"))
    return -1;

  /* The next file's whole path (else files are named from a directory, a
   * prefix and the capture time). */
  static MuxFileNamingConfig stNaming; /* large: keep it off the stack */
  memset(&stNaming, 0, sizeof stNaming);
  stNaming.bExplicit = 1;
  snprintf(stNaming.szNextName, sizeof stNaming.szNextName, "%s", pszOut);
  if (check(OMX_SetConfig(hMux, OMX_IndexMuxFileNaming, &stNaming), "the file name")) return -1;

  /* Take the port for our stream: a stream records the ports handed out. */
  MuxAllocatePortConfig stAlloc = {MUX_DOMAIN_VIDEO, 0};
  if (check(OMX_GetConfig(hMux, OMX_IndexMuxAllocatePort, &stAlloc), "taking the port")) return -1;
  if (stAlloc.u64PortIndex != VIDEO_PORT) {
    fprintf(stderr, "record_component: got port %llu\n", (unsigned long long)stAlloc.u64PortIndex);
    return -1;
  }
  return 0;
}

/* Hands one buffer of our stream's video port over; it is back with us
 * (EmptyBufferDone) when the call returns, so one header serves for all. */
static int sendBuffer(OMX_HANDLETYPE hMux, uint8_t* pbyData, size_t uSize, uint32_t u32TimeMs, OMX_U32 nFlags) {
  OMX_BUFFERHEADERTYPE stBuf;
  memset(&stBuf, 0, sizeof stBuf);
  stBuf.nSize = sizeof stBuf;
  stBuf.pBuffer = pbyData;
  stBuf.nAllocLen = stBuf.nFilledLen = uSize;
  stBuf.nTimeStamp = u32TimeMs;
  stBuf.nFlags = nFlags;
  stBuf.nInputPortIndex = VIDEO_PORT;
  stBuf.nStreamId = STREAM_ID;
  stBuf.nCaptureTime = (OMX_S64)time(NULL) * 1000; /* names time-named files */
  return check(OMX_EmptyThisBuffer(hMux, &stBuf), "a buffer");
}

/* One buffer per access unit. The first carries STARTTIME (it opens the
 * file and is the port's time 0) and, being an IDR picture, SYNCFRAME. */
static int feed(OMX_HANDLETYPE hMux, const H264Stream* pstIn) {
  for (size_t u = 0; u < pstIn->uUnitCount; ++u) {
    const OMX_U32 nFlags =
        (pstIn->pstUnits[u].bKey ? OMX_BUFFERFLAG_SYNCFRAME : 0) | (u == 0 ? OMX_BUFFERFLAG_STARTTIME : 0);
    if (sendBuffer(hMux, pstIn->pbyFile + pstIn->pstUnits[u].uOffset, pstIn->pstUnits[u].uSize, h264UnitTimeMs(u),
                   nFlags) != 0)
      return -1;
  }
  /* End of stream on the port (no data): every port of the stream has
   * ended, so the component finishes and closes the file. */
  return sendBuffer(hMux, NULL, 0, 0, OMX_BUFFERFLAG_EOS);
}

static int waitClosed(App* pstApp) {
  struct timespec stUntil;
  clock_gettime(CLOCK_REALTIME, &stUntil);
  stUntil.tv_sec += WAIT_SECONDS;
  pthread_mutex_lock(&pstApp->mutex);
  int rc = 0;
  while (!pstApp->bClosed && !pstApp->bFailed && rc == 0)
    rc = pthread_cond_timedwait(&pstApp->cond, &pstApp->mutex, &stUntil);
  int bClosed = pstApp->bClosed;
  pthread_mutex_unlock(&pstApp->mutex);
  if (!bClosed) fprintf(stderr, "record_component: the file was not closed\n");
  return bClosed ? 0 : -1;
}

static int record(const H264Stream* pstIn, const char* pszOut) {
  App stApp = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0, 0, 0};

  /* 1. Load: the application owns the handle; the entry fills it. */
  OMX_COMPONENTTYPE stComponent;
  memset(&stComponent, 0, sizeof stComponent);
  stComponent.nSize = sizeof stComponent;
  stComponent.nVersion.s.nVersionMajor = OMX_VERSION_MAJOR;
  stComponent.nVersion.s.nVersionMinor = OMX_VERSION_MINOR;
  OMX_HANDLETYPE hMux = &stComponent;
  if (check(OMX_ComponentInit(hMux, OMX_MP4MUX_COMPONENT_NAME), "loading the component")) return 1;
  OMX_CALLBACKTYPE stCallbacks = {onEvent, onBufferDone, NULL};
  int bOk = check(stComponent.SetCallbacks(hMux, &stCallbacks, &stApp), "setting the callbacks") == 0;

  /* 2. Configure, then 3. Loaded -> Idle -> Executing. */
  bOk = bOk && configure(hMux, pstIn, pszOut) == 0;
  bOk = bOk && check(OMX_SendCommand(hMux, OMX_CommandStateSet, OMX_StateIdle, NULL), "going to Idle") == 0;
  bOk = bOk && check(OMX_SendCommand(hMux, OMX_CommandStateSet, OMX_StateExecuting, NULL), "going to Executing") == 0;

  /* 4. The recording stream: our port, the planned span (start 0, end the
   *    stream's length, which becomes the file's end time), then recording
   *    on. */
  MuxAddStreamConfig stStream = {STREAM_ID, VIDEO_PORT, 0, h264UnitTimeMs(pstIn->uUnitCount), 0, 0};
  MuxRecordControlConfig stRecord = {1, 0};
  bOk = bOk && check(OMX_SetConfig(hMux, OMX_IndexMuxAddStream, &stStream), "adding the stream") == 0;
  bOk = bOk && check(OMX_SetConfig(hMux, OMX_IndexMuxRecordControl, &stRecord), "recording on") == 0;

  /* 5. Buffers and end of stream; 6. the file-closed event. */
  bOk = bOk && feed(hMux, pstIn) == 0;
  bOk = bOk && waitClosed(&stApp) == 0;

  /* 7. Back to Loaded and unload, whatever happened. */
  OMX_STATETYPE eState = OMX_StateInvalid;
  OMX_GetState(hMux, &eState);
  if (eState == OMX_StateExecuting) OMX_SendCommand(hMux, OMX_CommandStateSet, OMX_StateIdle, NULL);
  OMX_GetState(hMux, &eState);
  if (eState == OMX_StateIdle) OMX_SendCommand(hMux, OMX_CommandStateSet, OMX_StateLoaded, NULL);
  stComponent.ComponentDeInit(hMux);

  pthread_mutex_lock(&stApp.mutex);
  bOk = bOk && !stApp.bFailed;
  uint64_t u64Frames = stApp.u64Frames;
  pthread_mutex_unlock(&stApp.mutex);
  if (!bOk) return 1;
  printf("record_component: %s: %llu frames, %ux%u\n", pszOut, (unsigned long long)u64Frames, pstIn->u32Width,
         pstIn->u32Height);
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s INPUT.h264 OUTPUT.mp4\n", argv[0]);
    return 2;
  }
  H264Stream stIn;
  if (h264StreamLoad(argv[1], &stIn) != 0) return 2;
  int rc = record(&stIn, argv[2]);
  h264StreamFree(&stIn);
  return rc;
}
