/*
 * Takes input buffers, turns each into a frame record and writes it to the muxer file of its
 * stream. With timed flush off, a frame is written straight from the caller's buffer; with it on,
 * the frame is copied into a queue that is emptied once the flush time has passed or after
 * recording stops. Both ways meet in SF_MuxStream, which works out the times and track, writes the
 * frame and its metadata, and updates the stream's counters. A start buffer has to open the
 * stream's output before frames can be written, and end-of-stream marks on the ports lead to
 * closing it. The buffer entry holds the component lock around stream and queue work, and the
 * helpers rely on that lock instead of taking it.
 */
#include "component/mux_record.h"
#include "common/mp4mux_log.h"

#include <glib.h>
#include <glib/gprintf.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <limits>

#include "component/mux_event.h"
#include "component/mux_log_lines.h"
#include "component/mux_output.h"

namespace {

constexpr uint32_t kMetaCacheSize = 4096;
constexpr useconds_t kIdleWaitUs = 1000;
constexpr int64_t kUsPerMs = 1000;
constexpr long kNsPerUs = 1000;

// Integer division drops the rest, so 1234999 microseconds become 1234 milliseconds.
int64_t nowMs() { return mux_fw_now_us() / kUsPerMs; }

// Guards the %s in the write log: the error record is cleared before it is filled, so its text can
// still be null.
const char* textOrEmpty(const char* pszText) { return pszText != nullptr ? pszText : ""; }

// Streams are listed under the text form of their number, so the id is turned into a key first.
// The result points at the list's own record and must not be used once the stream has been
// removed.
StreamRecord* findStream(MuxFwList* pstList, uint64_t u64StreamId) {
  char aszKey[kMuxKeySize];
  muxNumberKey(u64StreamId, aszKey);
  MuxFwItem* pstItem = mux_fw_list_find(pstList, aszKey);
  return pstItem != nullptr ? static_cast<StreamRecord*>(mux_fw_list_data(pstList, pstItem)) : nullptr;
}

void fetchLastError(MuxOutput* pstOutput) {
  // Cleared first because the query's result is ignored: if it fails, the log shows an empty
  // record and not the error of an earlier write.
  pstOutput->stMuxError = MuxErrorInfo{};
  (void)pstOutput->pfnMux(MP4MUXOP_GET_LAST_ERROR, pstOutput->hInst, nullptr, &pstOutput->stMuxError);
}

// Call it through SF_WriteMux, which has already refused lengths that do not fit the 32-bit size
// field.
OMX_ERRORTYPE writeFrame(MuxOutput* pstOutput, const WriteRecord* pstWrite) {
  // The braces fill the frame by position, so the order here must follow the declaration of
  // MuxFrame.
  MuxFrame stFrame{pstWrite->pbyData,
                   static_cast<uint32_t>(pstWrite->u64Length),
                   pstWrite->u32Kind,
                   static_cast<uint32_t>(pstWrite->u64Track),
                   static_cast<uint32_t>(pstWrite->s64RelTime),
                   static_cast<uint32_t>(pstWrite->s64RelPresent),
                   pstWrite->bSync};
  const int32_t s32Ret = pstOutput->pfnMux(MP4M_PUT_ONE_FRAME, pstOutput->hInst, &stFrame, &pstOutput->u64PutOut);
  if (s32Ret < 0) {
    // Two separate queries follow a failed put: this one gets the error for the log line, while
    // SF_FetchWriteFailure gets the record that later makes SF_MuxStream skip the stream's frames.
    fetchLastError(pstOutput);
    mp4mux_print("[%s:%d] [res:%d] Errcode:%d,(%s) (%lld)\n", kTagWriteMux, kLineWriteFrame, s32Ret,
                 pstOutput->stMuxError.s32Code, textOrEmpty(pstOutput->stMuxError.pszText),
                 static_cast<long long>(pstOutput->stMuxError.s64Info));
    SF_FetchWriteFailure(pstOutput);
    return OMX_ErrorHardware;
  }
  // Counts the payload of frames the muxer accepted; metadata bytes and failed frames are not
  // included.
  pstOutput->u64BytesWritten += pstWrite->u64Length;
  return OMX_ErrorNone;
}

OMX_ERRORTYPE writeMeta(MuxOutput* pstOutput, const WriteRecord* pstWrite) {
  pstOutput->stMeta.pbyData = pstWrite->pbyData;
  pstOutput->stMeta.u32Size = static_cast<uint32_t>(pstWrite->u64Length);
  // A table with a single entry, which points at the box kept in the output record, so only its
  // data pointer and size change from one metadata write to the next.
  PrivBoxTable stTable{1, &pstOutput->stMeta, kMetaCacheSize};
  const int32_t s32Ret = pstOutput->pfnMux(MP4M_PUT_PRIVATE_DATA, pstOutput->hInst, &stTable, &pstOutput->u64PutOut);
  if (s32Ret < 0) {
    fetchLastError(pstOutput);
    mp4mux_print("[%s:%d] [res:%d] Errcode:%d, (%lld)\n", kTagWriteMux, kLineWriteMeta, s32Ret,
                 pstOutput->stMuxError.s32Code, static_cast<long long>(pstOutput->stMuxError.s64Info));
    SF_FetchWriteFailure(pstOutput);
    return OMX_ErrorHardware;
  }
  return OMX_ErrorNone;
}

OMX_ERRORTYPE notifyFirstVideo(MuxFwPrivate* pstPrivate, StreamRecord* pstStream, int64_t s64Timestamp) {
  // Set before the allocation, so the first-frame event is tried once and not repeated with later
  // frames if memory runs out or posting fails.
  pstStream->bFirstNotified = 1;
  // Distance from the first written frame to the first one that counts. If frames stamped 1000 and
  // 1033 are marked not-first and 1066 is not, the result is 66.
  pstStream->s64FirstDelta = s64Timestamp - pstStream->s64FirstTs;
  auto* pstEvent = static_cast<FrameEvent*>(mux_fw_alloc(sizeof(FrameEvent)));
  if (pstEvent == nullptr) return OMX_ErrorInsufficientResources;
  *pstEvent = FrameEvent{nowMs(), s64Timestamp, pstStream->s64FirstDelta};
  struct timespec stNow {};
  clock_gettime(CLOCK_MONOTONIC, &stNow);
  mp4mux_print("[%ld.%3ld] (%s:%d) File Write 1st Frame Done. (%s) timestamp=%ld\n", static_cast<long>(stNow.tv_sec),
               static_cast<long>(stNow.tv_nsec / kNsPerUs), kTagNotifyFirst, kLineFirstFrame, pstStream->szFileName,
               static_cast<long>(s64Timestamp));
  return SF_PostEvent(pstPrivate, OMX_EventMuxFirstVideoFrame, pstEvent);
}

/* Video bookkeeping after a written frame; the first counting frame is
 * reported. */
OMX_ERRORTYPE countVideoFrame(MuxFwPrivate* pstPrivate, StreamRecord* pstStream, const FrameRecord* pstFrame,
                              int64_t s64RelTime) {
  OMX_ERRORTYPE eResult = OMX_ErrorNone;
  if (pstStream->bFirstNotified == 0) {
    // The first written video frame fixes the reference time even when it is marked not-first; the
    // event itself waits for a frame without that mark.
    if (pstStream->bFirstTsSeen == 0) {
      pstStream->bFirstTsSeen = 1;
      pstStream->s64FirstTs = pstFrame->s64Timestamp;
    }
    if (pstFrame->bNotFirst == 0) eResult = notifyFirstVideo(pstPrivate, pstStream, pstFrame->s64Timestamp);
  }
  ++pstStream->u64VideoFrames;
  pstStream->s64LastVideoTs = pstFrame->s64Timestamp;
  pstStream->s64LastRelTs = s64RelTime;
  return eResult;
}

FrameRecord frameOfBuffer(const MuxFwPort* pstPort, const OMX_BUFFERHEADERTYPE* pstBuffer) {
  FrameRecord stFrame{};
  stFrame.u64StreamId = pstBuffer->nStreamId;
  // Any port domain other than audio is treated as video.
  stFrame.u32Kind = pstPort->stPortDef.eDomain == OMX_PortDomainAudio ? MUX_KIND_AUDIO : MUX_KIND_VIDEO;
  stFrame.u64PortIndex = pstBuffer->nInputPortIndex;
  stFrame.s64Timestamp = pstBuffer->nTimeStamp;
  // The sync flag is taken over for video only; an audio frame gets 0 here even if its buffer
  // carries the flag.
  stFrame.bSync = stFrame.u32Kind == MUX_KIND_VIDEO && (pstBuffer->nFlags & OMX_BUFFERFLAG_SYNCFRAME) != 0 ? 1 : 0;
  return stFrame;
}

const MuxBufferExtra* metadataOf(const OMX_BUFFERHEADERTYPE* pstBuffer) {
  const MuxBufferExtra* pstExtra = pstBuffer->pExtraData;
  // Extra data of another type, or without a data pointer, counts as no metadata, and the frame is
  // then written alone.
  if (pstExtra == nullptr || pstExtra->u32Type != MUX_EXTRA_TYPE_METADATA || pstExtra->pbyData == nullptr)
    return nullptr;
  return pstExtra;
}

void freeFrameCopies(FrameRecord* pstFrame) {
  mux_fw_free(pstFrame->pbyData);
  mux_fw_free(pstFrame->pbyMeta);
  pstFrame->pbyData = nullptr;
  pstFrame->pbyMeta = nullptr;
}

void processDirect(MuxFwPrivate* pstPrivate, StreamRecord* pstStream, OMX_BUFFERHEADERTYPE* pstBuffer,
                   FrameRecord* pstFrame) {
  // The frame borrows the buffer's memory here, so it must not be passed to freeFrameCopies and is
  // valid only during this call.
  pstFrame->pbyData = pstBuffer->pBuffer;
  pstFrame->u64Length = pstBuffer->nFilledLen;
  pstFrame->bNotFirst = (pstBuffer->nFlags & OMX_BUFFERFLAG_MUX_NOTFIRST) != 0 ? 1 : 0;
  if (const MuxBufferExtra* pstMeta = metadataOf(pstBuffer)) {
    pstFrame->u64MetaSize = pstMeta->u64Size;
    pstFrame->pbyMeta = pstMeta->pbyData;
  }
  // The length was saved in the frame above, so the buffer can be marked as consumed before the
  // write and on the early return as well.
  pstBuffer->nFilledLen = 0;
  if (pstStream->pstOutput == nullptr) return;
  const OMX_ERRORTYPE eErr = SF_MuxStream(pstPrivate, pstFrame);
  if (eErr != OMX_ErrorNone) SF_PostFrameError(pstPrivate, pstFrame->s64Timestamp, eErr);
}

void queueFrame(MuxComponentState* pstState, OMX_BUFFERHEADERTYPE* pstBuffer, FrameRecord* pstFrame) {
  const uint64_t u64Length = pstBuffer->nFilledLen;
  auto* pbyCopy = static_cast<uint8_t*>(mux_fw_alloc(u64Length));
  // An empty buffer or a failed allocation drops the frame without an event.
  if (pbyCopy == nullptr || u64Length == 0 || pstBuffer->pBuffer == nullptr) {
    mux_fw_free(pbyCopy);
    return;
  }
  mux_fw_copy(pbyCopy, pstBuffer->pBuffer, u64Length);
  pstFrame->pbyData = pbyCopy;
  pstFrame->u64Length = u64Length;
  if (const MuxBufferExtra* pstMeta = metadataOf(pstBuffer)) {
    // If this allocation fails, the frame is still queued without its metadata; the size is set
    // only after a successful copy, so pointer and size agree.
    pstFrame->pbyMeta = static_cast<uint8_t*>(mux_fw_alloc(pstMeta->u64Size));
    if (pstFrame->pbyMeta != nullptr) {
      mux_fw_copy(pstFrame->pbyMeta, pstMeta->pbyData, pstMeta->u64Size);
      pstFrame->u64MetaSize = pstMeta->u64Size;
    }
  }
  // Once added, the queue entry carries the only pointers to the copies and SF_WriteOutQueue frees
  // them; if adding fails, they have to be freed here.
  if (mux_fw_list_add(pstState->hFrameQueue, nullptr, pstFrame, sizeof(*pstFrame)) == nullptr) {
    freeFrameCopies(pstFrame);
  }
}

void processTimed(MuxFwPrivate* pstPrivate, MuxComponentState* pstState, OMX_BUFFERHEADERTYPE* pstBuffer,
                  FrameRecord* pstFrame) {
  queueFrame(pstState, pstBuffer, pstFrame);
  pstBuffer->nFilledLen = 0;
  // No timer drives the flush: it is checked when a buffer arrives, so queued frames wait for the
  // next buffer even if the time has passed.
  if (mux_fw_now_us() >= pstState->s64NextFlush) {
    SF_WriteOutQueue(pstPrivate);
    // Counted from the end of the flush, not from the old deadline. With an interval of 1000000, a
    // flush due at 5000000 that ends at 5050000 puts the next one at 6050000.
    pstState->s64NextFlush = mux_fw_now_us() + static_cast<int64_t>(pstState->u64FlushInterval);
  }
}

/* A stream's video buffers that come before a start buffer opened its file
 * are dropped: the first such buffer of a stream is reported. A start
 * buffer with the sync flag is an attempt to open; a failure to open is
 * reported by the open itself. */
void checkStart(MuxFwPrivate* pstPrivate, StreamRecord* pstStream, const OMX_BUFFERHEADERTYPE* pstBuffer,
                const FrameRecord* pstFrame) {
  const bool bStart = (pstBuffer->nFlags & OMX_BUFFERFLAG_STARTTIME) != 0;
  const bool bEosOnly = !bStart && (pstBuffer->nFlags & OMX_BUFFERFLAG_EOS) != 0;
  if (pstFrame->u32Kind != MUX_KIND_VIDEO || bEosOnly || pstStream->pstOutput != nullptr ||
      pstStream->bStartReported != 0) {
    return;
  }
  // Marked for a proper start buffer too, so that video buffers dropped after a failed open do not
  // add a missing-step report to the open's own error.
  pstStream->bStartReported = 1;
  if (!bStart || pstFrame->bSync == 0) SF_ReportMissingStep(pstPrivate, MUX_STEP_START_BUFFER);
}

/* Start and end-of-stream handling; true when the buffer is done with. */
bool handleStartAndEnd(MuxFwPrivate* pstPrivate, MuxComponentState* pstState, StreamRecord* pstStream,
                       OMX_BUFFERHEADERTYPE* pstBuffer, const FrameRecord* pstFrame) {
  const bool bEos = (pstBuffer->nFlags & OMX_BUFFERFLAG_EOS) != 0;
  if ((pstBuffer->nFlags & OMX_BUFFERFLAG_STARTTIME) != 0) {
    SF_OpenMux(pstPrivate, pstState, pstStream, pstBuffer, pstFrame);
    if (pstState->u32TimedFlush != 0) {
      // Restarts the interval at the start buffer, so a deadline left from earlier does not cause
      // a flush straight away.
      pstState->s64NextFlush = mux_fw_now_us() + static_cast<int64_t>(pstState->u64FlushInterval);
    }
    // Without the end flag the result is false, so the start buffer's own frame goes on to be
    // written or queued as the first of the file.
    return bEos;
  }
  if (!bEos) return false;
  // The index is within the table because omx_mux_component_BufferProcess turns away ports from
  // kMuxMaxPorts up before calling this.
  pstStream->abPortDone[pstFrame->u64PortIndex] = 1;
  // Port 0 must have ended in every case, port 1 only while audio is enabled; otherwise a
  // recording without audio would wait for an end that does not come.
  if (pstStream->abPortDone[0] != 0 && (pstState->u32AudioEnable == 0 || pstStream->abPortDone[1] != 0)) {
    // Closing can remove the stream from the list, so pstStream must not be used after this call.
    // Returning true makes the caller stop there.
    SF_CheckAndCloseStream(pstPrivate);
  }
  return true;
}

}  // namespace

void SF_FetchWriteFailure(MuxOutput* pstOutput) {
  MuxWriteFailure stFailure{};
  if (pstOutput->hInst != nullptr &&
      pstOutput->pfnMux(MP4MUXOP_GET_WRITE_FAILURE, pstOutput->hInst, nullptr, &stFailure) == 0) {
    // Copied only when the query succeeds, so a failed query cannot wipe out a failure recorded
    // earlier.
    pstOutput->stWriteFailure = stFailure;
  }
}

bool SF_WriteFailed(const MuxOutput* pstOutput) { return pstOutput->stWriteFailure.s32Code < 0; }

void SF_NoteWriteFailure(MuxComponentState* pstState, const StreamRecord* pstStream, int64_t s64Timestamp,
                         const MuxOutput* pstOutput) {
  // A repeated failure of the same directory and file name keeps the timestamp of the first one
  // and refreshes the codes. Another file, or a record whose muxer code is still 0, starts afresh.
  MuxWriteFailureConfig& stKept = pstState->stWriteFailure;
  const bool bSameFile = stKept.s32MuxCode != 0 && std::strcmp(stKept.szDir, pstStream->szDir) == 0 &&
                         std::strcmp(stKept.szFileName, pstStream->szFileName) == 0;
  if (!bSameFile) {
    stKept = MuxWriteFailureConfig{};
    stKept.s64Timestamp = s64Timestamp;
    g_strlcpy(stKept.szDir, pstStream->szDir, sizeof(stKept.szDir));
    g_strlcpy(stKept.szFileName, pstStream->szFileName, sizeof(stKept.szFileName));
  }
  stKept.s32SysError = pstOutput->stWriteFailure.s32SysError;
  stKept.s32MuxCode = pstOutput->stWriteFailure.s32Code;
  stKept.bFinished = pstOutput->stWriteFailure.u32Finished;
}

void SF_PostFrameError(MuxFwPrivate* pstPrivate, int64_t s64Timestamp, OMX_ERRORTYPE eError) {
  auto* pstEvent = static_cast<FrameEvent*>(mux_fw_alloc(sizeof(FrameEvent)));
  // Without memory for the event the error is dropped; the callers have no other way of passing it
  // on.
  if (pstEvent == nullptr) return;
  pstEvent->s64TimeMs = nowMs();
  pstEvent->s64Timestamp = s64Timestamp;
  FrameEventSetErrorCode(pstEvent, static_cast<uint32_t>(eError));
  (void)SF_PostEvent(pstPrivate, eError == OMX_ErrorHardware ? OMX_EventMuxHardwareError : OMX_EventMuxWriteError,
                     pstEvent);
}

// A kind that is none of the three is ignored and reported as success. The length check comes
// before the casts in the write helpers, where 4294967301 would turn into 5.
OMX_ERRORTYPE SF_WriteMux(MuxOutput* pstOutput, const WriteRecord* pstWrite) {
  if (pstOutput == nullptr || pstWrite == nullptr) return OMX_ErrorBadParameter;
  switch (pstWrite->u32Kind) {
    case MUX_KIND_VIDEO:
    case MUX_KIND_AUDIO:
    case MUX_KIND_META:
      // The muxer takes 32-bit lengths; a longer one would be cut silently.
      if (pstWrite->u64Length > std::numeric_limits<uint32_t>::max()) return OMX_ErrorBadParameter;
      return pstWrite->u32Kind == MUX_KIND_META ? writeMeta(pstOutput, pstWrite) : writeFrame(pstOutput, pstWrite);
    default: return OMX_ErrorNone;
  }
}

OMX_ERRORTYPE SF_MuxStream(MuxFwPrivate* pstPrivate, const FrameRecord* pstFrame) {
  MuxComponentState* pstState = muxStateOf(pstPrivate);
  if (pstState == nullptr || pstState->hStreamList == nullptr) return OMX_ErrorNone;
  char aszKey[kMuxKeySize];
  muxNumberKey(pstFrame->u64StreamId, aszKey);
  MuxFwItem* pstItem = mux_fw_list_find(pstState->hStreamList, aszKey);
  if (pstItem == nullptr) {
    mp4mux_print("[%s:%d] Unkown stream id : %ld\n", kTagMuxStream, kLineUnknownStream,
                 static_cast<long>(pstFrame->u64StreamId));
    return OMX_ErrorBadParameter;
  }
  auto* pstStream = static_cast<StreamRecord*>(mux_fw_list_data(pstState->hStreamList, pstItem));
  if (pstStream == nullptr || pstStream->pstOutput == nullptr || pstFrame->u64PortIndex >= kMuxMaxPorts) {
    return OMX_ErrorBadParameter;
  }
  // The failure was reported with the frame it came with; the file is
  // ended with what reached it when the stream closes.
  if (SF_WriteFailed(pstStream->pstOutput)) return OMX_ErrorNone;
  // Times in the file count from the port's own base. With a base of 5000, a frame stamped 5033
  // gets 33.
  const int64_t s64Rel = pstFrame->s64Timestamp - pstStream->as64PortBaseTs[pstFrame->u64PortIndex];
  DecodeTime stTimes{s64Rel, s64Rel};
  if (pstFrame->u32Kind == MUX_KIND_VIDEO && (pstStream->pstOutput->stOpen.u32Options & MUX_OPT_EDIT_LIST) != 0) {
    // Works on the running record of this port, so video frames have to pass through here one by
    // one in their arrival order.
    stTimes = SF_DecodeTimeNext(&pstStream->astDecodeTime[pstFrame->u64PortIndex], s64Rel, pstFrame->bSync);
  }
  const int64_t s64RelTime = stTimes.s64Decode;
  // Tracks are numbered from 1 and ports from 0, so port 0 writes to track 1.
  const uint64_t u64Track = pstFrame->u64PortIndex + 1;
  const WriteRecord stWrite{pstFrame->pbyData, pstFrame->u64Length, u64Track,          pstFrame->u32Kind,
                            pstFrame->bSync,   s64RelTime,          stTimes.s64Present};
  OMX_ERRORTYPE eResult = SF_WriteMux(pstStream->pstOutput, &stWrite);
  // An output that had already failed was turned away above, so this records the write that has
  // just failed, with the timestamp of its frame.
  if (SF_WriteFailed(pstStream->pstOutput))
    SF_NoteWriteFailure(pstState, pstStream, pstFrame->s64Timestamp, pstStream->pstOutput);
  // A frame that was not written gets no metadata and does not enter the video counters.
  if (eResult != OMX_ErrorNone) return eResult;
  if (pstFrame->pbyMeta != nullptr) {
    const WriteRecord stMeta{
        pstFrame->pbyMeta, pstFrame->u64MetaSize, u64Track, MUX_KIND_META, pstFrame->bSync, s64RelTime, s64RelTime};
    eResult = SF_WriteMux(pstStream->pstOutput, &stMeta);
    if (SF_WriteFailed(pstStream->pstOutput))
      SF_NoteWriteFailure(pstState, pstStream, pstFrame->s64Timestamp, pstStream->pstOutput);
    // A metadata failure does not end the work here: the frame itself is in the file, so it is
    // still counted below, and the error is returned afterwards.
    if (eResult == OMX_ErrorNone) {
      ++pstStream->u64MetaCount;
    } else {
      mp4mux_print("[%s:%d] Failed to SF_WriteMux() \n", kTagMuxStream, kLineStreamMeta);
    }
  }
  if (pstFrame->u32Kind == MUX_KIND_VIDEO) {
    const OMX_ERRORTYPE eCount = countVideoFrame(pstPrivate, pstStream, pstFrame, s64RelTime);
    // A failed metadata write is not hidden by a successful event.
    if (eResult == OMX_ErrorNone) eResult = eCount;
  }
  return eResult;
}

namespace {

/* Frames of a stream that has no open file are dropped in timed-flush mode
 * as in direct mode: the stream is not recording, nothing failed. */
bool hasOpenFile(MuxComponentState* pstState, uint64_t u64StreamId) {
  // Checked before SF_MuxStream because that would return OMX_ErrorBadParameter for a stream
  // without a file, and every dropped frame would post an error event.
  if (pstState->hStreamList == nullptr) return false;
  const StreamRecord* pstStream = findStream(pstState->hStreamList, u64StreamId);
  return pstStream != nullptr && pstStream->pstOutput != nullptr;
}

}  // namespace

// Empties the whole queue in list order. Frames are released even when they are not written. The
// calls in this file are made with hLock held.
void SF_WriteOutQueue(MuxFwPrivate* pstPrivate) {
  MuxComponentState* pstState = muxStateOf(pstPrivate);
  if (pstState == nullptr || pstState->bInitialised == 0 || pstState->hFrameQueue == nullptr) return;
  MuxFwList* pstQueue = pstState->hFrameQueue;
  for (MuxFwItem* pstItem = mux_fw_list_first(pstQueue); pstItem != nullptr;) {
    // Fetched first, because the current item is removed before the loop moves on.
    MuxFwItem* pstNext = mux_fw_list_next(pstQueue, pstItem);
    auto* pstFrame = static_cast<FrameRecord*>(mux_fw_list_data(pstQueue, pstItem));
    if (pstFrame != nullptr) {
      // With recording off, frames are written only for the flush requested at stop; otherwise the
      // queue is just discarded.
      const bool bWrite = pstState->u32RecordEnable == 1 || pstState->u32FlushOnStop == 1;
      if (bWrite && hasOpenFile(pstState, pstFrame->u64StreamId)) {
        const OMX_ERRORTYPE eErr = SF_MuxStream(pstPrivate, pstFrame);
        if (eErr != OMX_ErrorNone) SF_PostFrameError(pstPrivate, pstFrame->s64Timestamp, eErr);
      }
      freeFrameCopies(pstFrame);
    }
    mux_fw_list_remove(pstQueue, pstItem);
    pstItem = pstNext;
  }
  // The stop flush is a single request: clearing it sends later buffers to the idle wait until it
  // is set again.
  if (pstState->u32FlushOnStop == 1) pstState->u32FlushOnStop = 0;
}

void omx_mux_component_BufferProcess(OMX_COMPONENTTYPE* pstComponent, OMX_BUFFERHEADERTYPE* pstBuffer) {
  MuxFwPrivate* pstPrivate = mux_fw_private(pstComponent);
  MuxComponentState* pstState = muxStateOf(pstPrivate);
  if (pstComponent == nullptr || pstBuffer == nullptr || pstState == nullptr) return;
  if (pstState->u32RecordEnable == 0) {
    pstBuffer->nFilledLen = 0;
    {
      // The inner scope releases the lock before the branches below, one of which takes it again
      // while the other sleeps and should not block other threads.
      MuxFwLockGuard stGuard(&pstState->hLock);
      if (pstState->bRecordEverOn == 0) SF_ReportMissingStep(pstPrivate, MUX_STEP_RECORD_CONTROL);
    }
    if (pstState->u32TimedFlush == 1 && pstState->u32FlushOnStop == 1) {
      MuxFwLockGuard stGuard(&pstState->hLock);
      SF_WriteOutQueue(pstPrivate);
    } else {
      // With nothing to flush, each buffer costs a wait of one millisecond, which slows down a
      // caller that keeps sending buffers while recording is off.
      usleep(kIdleWaitUs);
    }
    return;
  }
  // Held to the end of the function, so the stream found next stays valid while opening, writing,
  // queueing and closing work on it.
  MuxFwLockGuard stGuard(&pstState->hLock);
  StreamRecord* pstStream = findStream(pstState->hStreamList, pstBuffer->nStreamId);
  const MuxFwPort* pstPort = muxPortAt(pstPrivate, pstBuffer->nInputPortIndex);
  // The per-port tables hold kMuxMaxPorts entries.
  if (pstStream == nullptr || pstPort == nullptr || pstBuffer->nInputPortIndex >= kMuxMaxPorts) {
    pstBuffer->nFilledLen = 0;
    // Reported only while no stream has ever been added; after that, buffers with an unknown
    // stream id are dropped without a report.
    if (pstStream == nullptr && pstState->bStreamEverAdded == 0) SF_ReportMissingStep(pstPrivate, MUX_STEP_ADD_STREAM);
    return;
  }
  FrameRecord stFrame = frameOfBuffer(pstPort, pstBuffer);
  // Has to come before the start handling, because it looks at whether the stream had an output
  // before this buffer could open one.
  checkStart(pstPrivate, pstStream, pstBuffer, &stFrame);
  if (handleStartAndEnd(pstPrivate, pstState, pstStream, pstBuffer, &stFrame)) return;
  if (pstState->u32TimedFlush == 0) {
    processDirect(pstPrivate, pstStream, pstBuffer, &stFrame);
  } else {
    processTimed(pstPrivate, pstState, pstBuffer, &stFrame);
  }
}
