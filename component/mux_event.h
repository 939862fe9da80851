/* Event notification: events posted by the recording path travel through the
 * component's message object, whose own thread hands them to the
 * application's EventHandler outside the component lock, in post order. */
#ifndef MP4MUX_COMPONENT_MUX_EVENT_H
#define MP4MUX_COMPONENT_MUX_EVENT_H

#include <stdint.h>

#include "component/framework/mux_framework.h"

/* The data of one posted message; it owns the payload. */
struct EventMessage {
  MuxFwPrivate* pstPrivate;
  uint64_t u64Data1;
  uint64_t u64Data2;
  void* pvPayload;
};

/* Message id carried for a vendor event code (1 to 5; unknown codes travel
 * as 1). Id 6 carries OMX_EventError with its two data words. */
uint32_t SF_EventMessageId(OMX_EVENTTYPE eEvent);
/* Event code delivered for a message id (1 to 6). */
OMX_EVENTTYPE SF_EventOfMessageId(uint32_t u32Id);

/* Posts an event with its payload (a block of mux_fw_alloc). The payload is
 * always taken: delivered and freed by the event thread, or freed here when
 * it cannot be posted. Results: OMX_ErrorNone (also when the component has no
 * state: nothing is posted), OMX_ErrorBadParameter without message object,
 * OMX_ErrorInsufficientResources. */
OMX_ERRORTYPE SF_PostEvent(MuxFwPrivate* pstPrivate, OMX_EVENTTYPE eEvent, void* pvPayload);

/* Why buffers are being dropped, once per step and component (the start
 * buffer once per stream, which the caller keeps track of): a log line and
 * OMX_EventError {OMX_ErrorNotReady, step}. */
void SF_ReportMissingStep(MuxFwPrivate* pstPrivate, MuxMissingStep eStep);

/* Handler and discard function of the message object. */
int32_t SF_EventMessageHandler(MuxFwMessage* pstMsg);
void SF_EventMessageDiscard(MuxFwMessage* pstMsg);

#endif
