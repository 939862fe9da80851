/*
 * Carries events from the recording path to the application as heap messages. SF_PostEvent and
 * SF_ReportMissingStep both go through postMessage, which wraps the data words and payload in an
 * EventMessage and queues it under a small id. SF_EventMessageHandler later turns the id back into
 * an event code, calls EventHandler and frees the message. SF_EventMessageDiscard frees one
 * without calling the application.
 */
#include "component/mux_event.h"
#include "common/mp4mux_log.h"

#include <glib/gprintf.h>

#include <array>

#include "component/mux_log_lines.h"
#include "component/mux_state.h"

namespace {

/* Position + 1 is the message id of the event. */
constexpr std::array<OMX_EVENTTYPE, 5> kEventOfId = {OMX_EventMuxRecordStart, OMX_EventMuxFileClosed,
                                                     OMX_EventMuxFirstVideoFrame, OMX_EventMuxWriteError,
                                                     OMX_EventMuxHardwareError};

/* OMX_EventError travels after the vendor events, with its data words. */
constexpr uint32_t kErrorMessageId = kEventOfId.size() + 1;

// Result of the handler when EventHandler was not called; 0 means it was.
constexpr int32_t kNotDelivered = -1;

struct StepText {
  MuxMissingStep eStep;
  const char* pszText;
};
// Looked up by eStep, so the order of the entries does not matter.
constexpr std::array<StepText, 3> kStepTexts = {{
    {MUX_STEP_RECORD_CONTROL, "buffers dropped: recording is off; switch it on with OMX_IndexMuxRecordControl"},
    {MUX_STEP_ADD_STREAM,
     "buffers dropped: no stream was added; add one with OMX_IndexMuxAddStream for the nStreamId of the buffers"},
    {MUX_STEP_START_BUFFER,
     "video buffers dropped: a stream's file opens on a video buffer with OMX_BUFFERFLAG_STARTTIME and "
     "OMX_BUFFERFLAG_SYNCFRAME"},
}};

const char* stepText(MuxMissingStep eStep) {
  for (const StepText& stText : kStepTexts) {
    if (stText.eStep == eStep) return stText.pszText;
  }
  return "buffers dropped";
}

// Frees the payload before the message that holds its pointer, then clears pData, so a second call
// on the same message does nothing.
void freeEventMessage(MuxFwMessage* pstMsg) {
  auto* pstEvent = static_cast<EventMessage*>(pstMsg->pData);
  if (pstEvent == nullptr) return;
  mux_fw_free(pstEvent->pvPayload);
  mux_fw_free(pstEvent);
  pstMsg->pData = nullptr;
}

// Takes over pvPayload on entry: every return before a successful post frees it, so callers must
// not touch it again, whatever the result.
OMX_ERRORTYPE postMessage(MuxFwPrivate* pstPrivate, uint32_t u32Id, uint64_t u64Data1, uint64_t u64Data2,
                          void* pvPayload) {
  MuxComponentState* pstState = muxStateOf(pstPrivate);
  if (pstState == nullptr) {
    mux_fw_free(pvPayload);
    return OMX_ErrorNone;
  }
  if (pstState->hEventThread == nullptr) {
    mp4mux_print("[%s:%d] Msg thread is NULL!\n", kTagPostEvent, kLinePostNoThread);
    mux_fw_free(pvPayload);
    return OMX_ErrorBadParameter;
  }
  auto* pstEvent = static_cast<EventMessage*>(mux_fw_alloc(sizeof(EventMessage)));
  if (pstEvent == nullptr) {
    mux_fw_free(pvPayload);
    return OMX_ErrorInsufficientResources;
  }
  *pstEvent = EventMessage{pstPrivate, u64Data1, u64Data2, pvPayload};
  if (mux_fw_messenger_post(pstState->hEventThread, u32Id, pstEvent) != 0) {
    // Not queued: the message is still ours, and would otherwise be lost.
    mux_fw_free(pvPayload);
    mux_fw_free(pstEvent);
    return OMX_ErrorInsufficientResources;
  }
  return OMX_ErrorNone;
}

}  // namespace

// For example, OMX_EventMuxWriteError stands at index 3 and travels as id 4.
uint32_t SF_EventMessageId(OMX_EVENTTYPE eEvent) {
  for (uint32_t i = 0; i < kEventOfId.size(); ++i) {
    if (kEventOfId[i] == eEvent) return i + 1;
  }
  return 1;
}

// Works by arithmetic, not by the table: id 3 gives OMX_EventMuxRecordStart + 2. The two
// directions agree as long as the vendor codes are consecutive and kEventOfId lists them in that
// order.
OMX_EVENTTYPE SF_EventOfMessageId(uint32_t u32Id) {
  if (u32Id == kErrorMessageId) return OMX_EventError;
  return static_cast<OMX_EVENTTYPE>(static_cast<uint32_t>(OMX_EventMuxRecordStart) - 1 + u32Id);
}

OMX_ERRORTYPE SF_PostEvent(MuxFwPrivate* pstPrivate, OMX_EVENTTYPE eEvent, void* pvPayload) {
  return postMessage(pstPrivate, SF_EventMessageId(eEvent), 0, 0, pvPayload);
}

void SF_ReportMissingStep(MuxFwPrivate* pstPrivate, MuxMissingStep eStep) {
  MuxComponentState* pstState = muxStateOf(pstPrivate);
  if (pstState == nullptr) return;
  if (eStep != MUX_STEP_START_BUFFER) {
    // One bit per step, so reporting one step does not silence another. The bit is set before
    // posting, so a post that fails is not tried again.
    const uint32_t u32Bit = 1u << eStep;
    if ((pstState->u32StepsReported & u32Bit) != 0) return;
    pstState->u32StepsReported |= u32Bit;
  }
  mp4mux_print("[%s:%d] %s\n", kTagMissingStep, kLineMissingStep, stepText(eStep));
  (void)postMessage(pstPrivate, kErrorMessageId, static_cast<uint32_t>(OMX_ErrorNotReady), eStep, nullptr);
}

int32_t SF_EventMessageHandler(MuxFwMessage* pstMsg) {
  if (pstMsg == nullptr || pstMsg->pData == nullptr) return kNotDelivered;
  const uint32_t u32Id = pstMsg->u32Id;
  // Ids outside 1 to 6 have no event code; the message is still consumed here so that its payload
  // is released.
  if (u32Id == 0 || u32Id > kErrorMessageId) {
    freeEventMessage(pstMsg);
    return kNotDelivered;
  }
  auto* pstEvent = static_cast<EventMessage*>(pstMsg->pData);
  MuxFwPrivate* pstPrivate = pstEvent->pstPrivate;
  bool bDelivered = false;
  if (pstPrivate != nullptr && pstPrivate->pstCallbacks != nullptr &&
      pstPrivate->pstCallbacks->EventHandler != nullptr) {
    (void)pstPrivate->pstCallbacks->EventHandler(pstPrivate->pstComponent, pstPrivate->pCallbackData,
                                                 SF_EventOfMessageId(u32Id), pstEvent->u64Data1, pstEvent->u64Data2,
                                                 pstEvent->pvPayload);
    // The application's return value is ignored; having made the call counts as delivery.
    bDelivered = true;
  }
  // The payload ends with the callback, so an application that needs the data later has to copy it
  // inside EventHandler.
  freeEventMessage(pstMsg);
  return bDelivered ? 0 : kNotDelivered;
}

void SF_EventMessageDiscard(MuxFwMessage* pstMsg) {
  if (pstMsg != nullptr) freeEventMessage(pstMsg);
}
