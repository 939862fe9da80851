#include "component/mux_event.h"

#include <glib/gprintf.h>

#include <array>

#include "component/mux_log_lines.h"
#include "component/mux_state.h"

namespace {

/* Position + 1 is the message id of the event. */
constexpr std::array<OMX_EVENTTYPE, 5> kEventOfId = {
    OMX_EventMuxRecordStart, OMX_EventMuxFileClosed, OMX_EventMuxFirstVideoFrame, OMX_EventMuxWriteError,
    OMX_EventMuxHardwareError};

constexpr int32_t kNotDelivered = -1;

void free_event_message(MuxFwMessage* pstMsg) {
  auto* pstEvent = static_cast<EventMessage*>(pstMsg->pData);
  if (pstEvent == nullptr) return;
  mux_fw_free(pstEvent->pvPayload);
  mux_fw_free(pstEvent);
  pstMsg->pData = nullptr;
}

}  // namespace

uint32_t SF_EventMessageId(OMX_EVENTTYPE eEvent) {
  for (uint32_t i = 0; i < kEventOfId.size(); ++i) {
    if (kEventOfId[i] == eEvent) return i + 1;
  }
  return 1;
}

OMX_EVENTTYPE SF_EventOfMessageId(uint32_t u32Id) {
  return static_cast<OMX_EVENTTYPE>(static_cast<uint32_t>(OMX_EventMuxRecordStart) - 1 + u32Id);
}

OMX_ERRORTYPE SF_PostEvent(MuxFwPrivate* pstPrivate, OMX_EVENTTYPE eEvent, void* pvPayload) {
  MuxComponentState* pstState = mux_state_of(pstPrivate);
  if (pstState == nullptr) {
    mux_fw_free(pvPayload);
    return OMX_ErrorNone;
  }
  if (pstState->hEventThread == nullptr) {
    g_printf("[%s:%d] Msg thread is NULL!\n", kTagPostEvent, kLinePostNoThread);
    mux_fw_free(pvPayload);
    return OMX_ErrorBadParameter;
  }
  const uint32_t u32Id = SF_EventMessageId(eEvent);
  auto* pstEvent = static_cast<EventMessage*>(mux_fw_alloc(sizeof(EventMessage)));
  if (pstEvent == nullptr) {
    mux_fw_free(pvPayload);
    return OMX_ErrorInsufficientResources;
  }
  *pstEvent = EventMessage{pstPrivate, 0, 0, pvPayload};
  if (mux_fw_messenger_post(pstState->hEventThread, u32Id, pstEvent) != 0) {
    // Not queued: the message is still ours, and would otherwise be lost.
    mux_fw_free(pvPayload);
    mux_fw_free(pstEvent);
    return OMX_ErrorInsufficientResources;
  }
  return OMX_ErrorNone;
}

int32_t SF_EventMessageHandler(MuxFwMessage* pstMsg) {
  if (pstMsg == nullptr || pstMsg->pData == nullptr) return kNotDelivered;
  const uint32_t u32Id = pstMsg->u32Id;
  if (u32Id == 0 || u32Id > kEventOfId.size()) {
    free_event_message(pstMsg);
    return kNotDelivered;
  }
  auto* pstEvent = static_cast<EventMessage*>(pstMsg->pData);
  MuxFwPrivate* pstPrivate = pstEvent->pstPrivate;
  bool bDelivered = false;
  if (pstPrivate != nullptr && pstPrivate->pstCallbacks != nullptr && pstPrivate->pstCallbacks->EventHandler != nullptr) {
    (void)pstPrivate->pstCallbacks->EventHandler(pstPrivate->pstComponent, pstPrivate->pCallbackData,
                                                 SF_EventOfMessageId(u32Id), pstEvent->u64Data1, pstEvent->u64Data2,
                                                 pstEvent->pvPayload);
    bDelivered = true;
  }
  free_event_message(pstMsg);
  return bDelivered ? 0 : kNotDelivered;
}

void SF_EventMessageDiscard(MuxFwMessage* pstMsg) {
  if (pstMsg != nullptr) free_event_message(pstMsg);
}
