/*
 * Supplies the default OpenMAX IL entry points for a component that consumes input buffers.
 * Commands and buffers meet in the private record: EmptyThisBuffer processes a buffer at once
 * while executing, queues it while paused and refuses it in other states, and a later state change
 * or port command runs or returns what was queued. One recursive mutex covers state changes, the
 * queue and the buffer callbacks, so a callback may call back in on the same thread. Hook pointers
 * in the private record let a concrete component replace state handling and teardown and add the
 * processing and release steps.
 */
#include "platform/omxbase/omx_base_component.h"

#include <string.h>

#include "platform/omxbase/omx_base_internal.h"
#include "platform/omxbase/omx_base_mux.h"
#include "platform/omxbase/omx_tools.h"

namespace {

// Marks buffer headers whose data AllocateBuffer made, so FreeBuffer frees it.
char g_cFrameworkData;

// SetConfig accepts indexes from this value up without reading the data: 0x7F000001 gives
// OMX_ErrorNone, 0x7EFFFFFF gives OMX_ErrorUnsupportedIndex.
constexpr OMX_U32 kVendorIndexStart = 0x7F000000;

using Private = omx_base_mux_PrivateType;

// The acquire load pairs with the release store in StoreState, because GetState, SetParameter and
// SetCallbacks read the state without taking the mutex. A thread that sees a new state also sees
// the writes made before it was stored.
OMX_STATETYPE LoadState(const Private* pstPrivate) { return __atomic_load_n(&pstPrivate->eState, __ATOMIC_ACQUIRE); }

void StoreState(Private* pstPrivate, OMX_STATETYPE eState) {
  __atomic_store_n(&pstPrivate->eState, eState, __ATOMIC_RELEASE);
}

OMX_U32 TotalPorts(const Private* pstPrivate) {
  return pstPrivate->stAudioPorts.nPorts + pstPrivate->stVideoPorts.nPorts;
}

// Audio and video ports share one index range over ppstPorts. With one audio and one video port, 0
// and 1 are in range and 2 yields null. A slot inside the range may also be null, so callers test
// the result either way.
omx_base_PortType* PortAt(const Private* pstPrivate, OMX_U32 nPortIndex) {
  if (!pstPrivate->ppstPorts || nPortIndex >= TotalPorts(pstPrivate)) return nullptr;
  return pstPrivate->ppstPorts[nPortIndex];
}

// nVersion and the fields of s are two views of the same union, so the zeroing has to come first;
// done last it would wipe the version.
void SetVersion(OMX_VERSIONTYPE* pstVersion) {
  pstVersion->nVersion = 0;
  pstVersion->s.nVersionMajor = OMX_VERSION_MAJOR;
  pstVersion->s.nVersionMinor = OMX_VERSION_MINOR;
  pstVersion->s.nRevision = OMX_VERSION_REVISION;
  pstVersion->s.nStep = OMX_VERSION_STEP;
}

// Loaded cannot go straight to Executing; it has to pass through Idle. The table leaves out two
// cases that DoStateSet settles itself: a request for the current state, and a move to
// OMX_StateInvalid. The default branch means nothing leads out of Invalid.
bool TransitionAllowed(OMX_STATETYPE eFrom, OMX_STATETYPE eTo) {
  switch (eFrom) {
    case OMX_StateLoaded: return eTo == OMX_StateIdle || eTo == OMX_StateWaitForResources;
    case OMX_StateWaitForResources: return eTo == OMX_StateLoaded || eTo == OMX_StateIdle;
    case OMX_StateIdle: return eTo == OMX_StateLoaded || eTo == OMX_StateExecuting || eTo == OMX_StatePause;
    case OMX_StateExecuting: return eTo == OMX_StateIdle || eTo == OMX_StatePause;
    case OMX_StatePause: return eTo == OMX_StateIdle || eTo == OMX_StateExecuting;
    default: return false;
  }
}

// Hands ownership back to the application, which may refill, resubmit or free the header inside
// the callback. Nothing may touch pstBuffer after this call, which is why the release hook runs
// before it.
void BufferDone(Private* pstPrivate, OMX_BUFFERHEADERTYPE* pstBuffer) {
  OMX_CALLBACKTYPE* pstCallbacks = pstPrivate->pstCallbacks;
  if (pstCallbacks && pstCallbacks->EmptyBufferDone)
    pstCallbacks->EmptyBufferDone(pstPrivate->pstComponent, pstPrivate->pCallbackData, pstBuffer);
}

void ReleaseBuffer(Private* pstPrivate, OMX_BUFFERHEADERTYPE* pstBuffer) {
  if (pstPrivate->pfnBufferRelease) pstPrivate->pfnBufferRelease(pstPrivate, pstBuffer);
}

// Processes one buffer through the hooks; the caller holds the mutex and
// calls EmptyBufferDone before releasing it.
void ProcessBuffer(Private* pstPrivate, OMX_BUFFERHEADERTYPE* pstBuffer) {
  if (pstPrivate->pfnBufferProcess) pstPrivate->pfnBufferProcess(pstPrivate->pstComponent, pstBuffer);
  // The release hook runs even when no process hook is set, so each buffer that gets here is
  // released once before it is reported done.
  ReleaseBuffer(pstPrivate, pstBuffer);
}

// Takes the held buffers of one port (OMX_ALL: every port) out of the queue.
std::deque<OMX_BUFFERHEADERTYPE*> TakeHeld(omx_base_Internal* pstInternal, OMX_U32 nPort) {
  std::deque<OMX_BUFFERHEADERTYPE*> taken;
  for (auto it = pstInternal->held.begin(); it != pstInternal->held.end();) {
    if (nPort == OMX_ALL || (*it)->nInputPortIndex == nPort) {
      taken.push_back(*it);
      // Erasing from a deque invalidates its iterators, so the walk goes on from the one erase
      // returns.
      it = pstInternal->held.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

// Gives held buffers back without processing them, so their data is dropped. They are moved to a
// local queue first, since a callback may submit or flush buffers and change the shared queue
// during the loop.
void ReturnHeld(Private* pstPrivate, OMX_U32 nPort) {
  omx_base_Internal* pstInternal = omx_base_InternalOf(pstPrivate);
  std::lock_guard<std::recursive_mutex> lock(pstInternal->mutex);
  for (OMX_BUFFERHEADERTYPE* pstBuffer : TakeHeld(pstInternal, nPort)) {
    ReleaseBuffer(pstPrivate, pstBuffer);
    BufferDone(pstPrivate, pstBuffer);
  }
}

// Drains the queue in arrival order. The state is read again on each pass, so if a callback pauses
// the component after the first of three buffers, the other two stay queued for the next move to
// Executing.
void RunHeld(Private* pstPrivate) {
  omx_base_Internal* pstInternal = omx_base_InternalOf(pstPrivate);
  std::lock_guard<std::recursive_mutex> lock(pstInternal->mutex);
  // A buffer handed in by a callback while these run joins the end of the
  // queue, so the loop takes one at a time.
  while (!pstInternal->held.empty() && LoadState(pstPrivate) == OMX_StateExecuting) {
    // The buffer leaves the queue before any hook or callback sees it. A callback that re-enters
    // and drains the queue itself therefore cannot process it twice.
    OMX_BUFFERHEADERTYPE* pstBuffer = pstInternal->held.front();
    pstInternal->held.pop_front();
    ProcessBuffer(pstPrivate, pstBuffer);
    BufferDone(pstPrivate, pstBuffer);
  }
}

// Reports the outcome of a command twice: as an event and as the return value. Success carries the
// command and nData2, while failure carries the error code in nData1. The cast through uint32_t
// keeps a code such as 0x80001005 from being sign-extended if OMX_U32 is wider than 32 bits.
OMX_ERRORTYPE CompleteOrFail(OMX_COMPONENTTYPE* pstComponent, OMX_ERRORTYPE r, OMX_COMMANDTYPE eCmd, OMX_U32 nData2) {
  if (r == OMX_ErrorNone)
    omx_base_component_SendEvent(pstComponent, OMX_EventCmdComplete, eCmd, nData2, nullptr);
  else
    omx_base_component_SendEvent(pstComponent, OMX_EventError, static_cast<OMX_U32>(static_cast<uint32_t>(r)), 0,
                                 nullptr);
  return r;
}

// Flush, PortDisable and PortEnable on one port or on all of them.
OMX_ERRORTYPE PortCommand(OMX_COMPONENTTYPE* pstComponent, Private* pstPrivate, OMX_COMMANDTYPE eCmd, OMX_U32 nPort) {
  omx_base_Internal* pstInternal = omx_base_InternalOf(pstPrivate);
  // Half-open range: port 1 gives 1 to 2. For OMX_ALL the sum wraps round to 0, but the branch
  // below replaces both ends before they are used.
  OMX_U32 nFirst = nPort, nEnd = nPort + 1;
  {
    std::lock_guard<std::recursive_mutex> lock(pstInternal->mutex);
    if (nPort == OMX_ALL) {
      nFirst = 0;
      nEnd = TotalPorts(pstPrivate);
    } else if (!PortAt(pstPrivate, nPort)) {
      return CompleteOrFail(pstComponent, OMX_ErrorBadPortIndex, eCmd, nPort);
    }
    for (OMX_U32 i = nFirst; i < nEnd; i++) {
      omx_base_PortType* pstPort = PortAt(pstPrivate, i);
      if (!pstPort) continue;
      // Flush and disable give back the buffers held for the port; enabling leaves the queue
      // alone.
      if (eCmd != OMX_CommandPortEnable) ReturnHeld(pstPrivate, i);
      if (eCmd == OMX_CommandPortDisable) pstPort->stPortDef.bEnabled = OMX_FALSE;
      if (eCmd == OMX_CommandPortEnable) pstPort->stPortDef.bEnabled = OMX_TRUE;
    }
  }
  // Completion is sent for each port, after this function's lock is released and the port's held
  // buffers have gone back. Flushing OMX_ALL with two ports sends two events, with nData2 0 and
  // then 1.
  for (OMX_U32 i = nFirst; i < nEnd; i++)
    if (PortAt(pstPrivate, i)) CompleteOrFail(pstComponent, OMX_ErrorNone, eCmd, i);
  return OMX_ErrorNone;
}

// Shared by UseBuffer and AllocateBuffer. With bOwnData set, the data block is allocated here and
// marked so that FreeBuffer releases it; otherwise pBuffer stays the application's property. On
// failure *ppstBuffer is left unwritten and the port's count unchanged.
OMX_ERRORTYPE NewHeader(Private* pstPrivate, OMX_BUFFERHEADERTYPE** ppstBuffer, OMX_U32 nPortIndex, OMX_PTR pAppPrivate,
                        OMX_U32 nSizeBytes, OMX_U8* pBuffer, bool bOwnData) {
  omx_base_PortType* pstPort = PortAt(pstPrivate, nPortIndex);
  if (!pstPort) return OMX_ErrorBadPortIndex;
  OMX_BUFFERHEADERTYPE* pstBuffer = static_cast<OMX_BUFFERHEADERTYPE*>(OmxTools_malloc_v(sizeof(OMX_BUFFERHEADERTYPE)));
  if (!pstBuffer) return OMX_ErrorInsufficientResources;
  if (bOwnData) {
    pBuffer = static_cast<OMX_U8*>(OmxTools_malloc_v(nSizeBytes));
    // A null result counts as a failure only if bytes were asked for, as an allocator may return
    // null for size 0.
    if (!pBuffer && nSizeBytes) {
      OmxTools_free_v(pstBuffer);
      return OMX_ErrorInsufficientResources;
    }
    pstBuffer->pPlatformPrivate = &g_cFrameworkData;
  }
  pstBuffer->nSize = sizeof(OMX_BUFFERHEADERTYPE);
  SetVersion(&pstBuffer->nVersion);
  pstBuffer->pBuffer = pBuffer;
  pstBuffer->nAllocLen = nSizeBytes;
  pstBuffer->pAppPrivate = pAppPrivate;
  pstBuffer->pInputPortPrivate = pstPort;
  pstBuffer->nInputPortIndex = nPortIndex;
  // These headers belong to an input port only; OMX_ALL here stands for no output port.
  pstBuffer->nOutputPortIndex = OMX_ALL;
  // The port counts as populated once enough headers exist. With nBufferCountActual 2, the first
  // header leaves bPopulated false and the second makes it true. FreeBuffer does the same sum on
  // the way down.
  pstPort->nBuffersInUse++;
  pstPort->stPortDef.bPopulated =
      pstPort->nBuffersInUse >= pstPort->stPortDef.nBufferCountActual ? OMX_TRUE : OMX_FALSE;
  *ppstBuffer = pstBuffer;
  return OMX_ErrorNone;
}

}  // namespace

extern "C" OMX_ERRORTYPE omx_base_component_SendEvent(OMX_COMPONENTTYPE* pstComponent, OMX_EVENTTYPE eEvent,
                                                      OMX_U32 nData1, OMX_U32 nData2, OMX_PTR pEventData) {
  Private* pstPrivate = omx_base_mux_GetPrivate(pstComponent);
  if (!pstPrivate) return OMX_ErrorBadParameter;
  OMX_CALLBACKTYPE* pstCallbacks = pstPrivate->pstCallbacks;
  // A component without an event handler still works: the event is dropped and success returned.
  if (!pstCallbacks || !pstCallbacks->EventHandler) return OMX_ErrorNone;
  return pstCallbacks->EventHandler(pstComponent, pstPrivate->pCallbackData, eEvent, nData1, nData2, pEventData);
}

// Default state change, used when pfnDoStateSet is not set. It sends no event itself; SendCommand
// does that from the result.
extern "C" OMX_ERRORTYPE omx_base_component_DoStateSet(OMX_COMPONENTTYPE* pstComponent, OMX_STATETYPE eNewState) {
  Private* pstPrivate = omx_base_mux_GetPrivate(pstComponent);
  omx_base_Internal* pstInternal = omx_base_InternalOf(pstPrivate);
  if (!pstInternal) return OMX_ErrorBadParameter;
  // SendCommand already holds this mutex when it calls here. Locking again is allowed because it
  // is recursive, and it covers direct callers too.
  std::lock_guard<std::recursive_mutex> lock(pstInternal->mutex);
  OMX_STATETYPE eOld = LoadState(pstPrivate);
  if (eNewState == eOld) return OMX_ErrorSameState;
  if (eOld == OMX_StateInvalid) return OMX_ErrorInvalidState;
  // Invalid can be entered from any other state, so it skips the table.
  if (eNewState != OMX_StateInvalid && !TransitionAllowed(eOld, eNewState)) return OMX_ErrorIncorrectStateTransition;
  // The new state is stored before any buffer moves. RunHeld needs to see Executing to do
  // anything, and a buffer resubmitted from a callback during a move to Idle is refused instead of
  // queued again.
  StoreState(pstPrivate, eNewState);
  // Executing processes the held buffers and Pause leaves them queued. Any other state returns
  // them unprocessed.
  if (eNewState == OMX_StateExecuting)
    RunHeld(pstPrivate);
  else if (eNewState != OMX_StatePause)
    ReturnHeld(pstPrivate, OMX_ALL);
  return OMX_ErrorNone;
}

extern "C" OMX_ERRORTYPE omx_base_component_GetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE, OMX_PTR pConfig) {
  if (!omx_base_mux_GetPrivate(hComponent) || !pConfig) return OMX_ErrorBadParameter;
  return OMX_ErrorUnsupportedIndex;
}

extern "C" OMX_ERRORTYPE omx_base_component_SetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex,
                                                      OMX_PTR pConfig) {
  if (!omx_base_mux_GetPrivate(hComponent) || !pConfig) return OMX_ErrorBadParameter;
  return static_cast<OMX_U32>(nIndex) >= kVendorIndexStart ? OMX_ErrorNone : OMX_ErrorUnsupportedIndex;
}

extern "C" OMX_ERRORTYPE omx_base_component_GetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex,
                                                         OMX_PTR pParam) {
  Private* pstPrivate = omx_base_mux_GetPrivate(hComponent);
  if (!pstPrivate || !pParam) return OMX_ErrorBadParameter;
  switch (nIndex) {
    case OMX_IndexParamPortDefinition: {
      OMX_PARAM_PORTDEFINITIONTYPE* pstDef = static_cast<OMX_PARAM_PORTDEFINITIONTYPE*>(pParam);
      // The caller picks the port by filling in nPortIndex beforehand; the whole structure is then
      // overwritten with the port's definition.
      omx_base_PortType* pstPort = PortAt(pstPrivate, pstDef->nPortIndex);
      if (!pstPort) return OMX_ErrorBadPortIndex;
      *pstDef = pstPort->stPortDef;
      return OMX_ErrorNone;
    }
    case OMX_IndexParamAudioInit:
      *static_cast<OMX_PORT_PARAM_TYPE*>(pParam) = pstPrivate->stAudioPorts;
      return OMX_ErrorNone;
    case OMX_IndexParamVideoInit:
      *static_cast<OMX_PORT_PARAM_TYPE*>(pParam) = pstPrivate->stVideoPorts;
      return OMX_ErrorNone;
    default: return OMX_ErrorUnsupportedIndex;
  }
}

extern "C" OMX_ERRORTYPE omx_base_component_SetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex,
                                                         OMX_PTR pParam) {
  Private* pstPrivate = omx_base_mux_GetPrivate(hComponent);
  if (!pstPrivate || !pParam) return OMX_ErrorBadParameter;
  if (nIndex != OMX_IndexParamPortDefinition) return OMX_ErrorUnsupportedIndex;
  const OMX_PARAM_PORTDEFINITIONTYPE* pstIn = static_cast<OMX_PARAM_PORTDEFINITIONTYPE*>(pParam);
  omx_base_PortType* pstPort = PortAt(pstPrivate, pstIn->nPortIndex);
  if (!pstPort) return OMX_ErrorBadPortIndex;
  // Buffer settings may change only while the component is Loaded or the port is disabled.
  if (LoadState(pstPrivate) != OMX_StateLoaded && pstPort->stPortDef.bEnabled) return OMX_ErrorIncorrectStateOperation;
  // The count may not drop below the port's minimum: with nBufferCountMin 2, a request for 1 is
  // refused. Only the count and the size are taken over; other fields of the caller's structure
  // are ignored.
  if (pstIn->nBufferCountActual < pstPort->stPortDef.nBufferCountMin) return OMX_ErrorBadParameter;
  pstPort->stPortDef.nBufferCountActual = pstIn->nBufferCountActual;
  pstPort->stPortDef.nBufferSize = pstIn->nBufferSize;
  return OMX_ErrorNone;
}

// Commands run to their end on the calling thread, so callbacks can arrive before this returns.
extern "C" OMX_ERRORTYPE omx_base_component_SendCommand(OMX_HANDLETYPE hComponent, OMX_COMMANDTYPE eCmd, OMX_U32 nParam,
                                                        OMX_PTR) {
  OMX_COMPONENTTYPE* pstComponent = static_cast<OMX_COMPONENTTYPE*>(hComponent);
  Private* pstPrivate = omx_base_mux_GetPrivate(hComponent);
  omx_base_Internal* pstInternal = omx_base_InternalOf(pstPrivate);
  if (!pstInternal) return OMX_ErrorBadParameter;
  switch (eCmd) {
    case OMX_CommandStateSet: {
      OMX_STATETYPE eNewState = static_cast<OMX_STATETYPE>(nParam);
      OMX_ERRORTYPE r;
      {
        std::lock_guard<std::recursive_mutex> lock(pstInternal->mutex);
        r = pstPrivate->pfnDoStateSet ? pstPrivate->pfnDoStateSet(pstComponent, eNewState)
                                      : omx_base_component_DoStateSet(pstComponent, eNewState);
      }
      // The event goes out after the block above has dropped its lock. By then the default handler
      // has already run or returned the held buffers.
      return CompleteOrFail(pstComponent, r, eCmd, nParam);
    }
    case OMX_CommandFlush:
    case OMX_CommandPortDisable:
    case OMX_CommandPortEnable: return PortCommand(pstComponent, pstPrivate, eCmd, nParam);
    // This and unknown commands are reported by the return value alone, with no event.
    case OMX_CommandMarkBuffer: return OMX_ErrorNotImplemented;
    default: return OMX_ErrorBadParameter;
  }
}

extern "C" OMX_ERRORTYPE omx_base_component_GetState(OMX_HANDLETYPE hComponent, OMX_STATETYPE* peState) {
  Private* pstPrivate = omx_base_mux_GetPrivate(hComponent);
  if (!pstPrivate || !peState) return OMX_ErrorBadParameter;
  *peState = LoadState(pstPrivate);
  return OMX_ErrorNone;
}

extern "C" OMX_ERRORTYPE omx_base_component_EmptyThisBuffer(OMX_HANDLETYPE hComponent,
                                                            OMX_BUFFERHEADERTYPE* pstBuffer) {
  Private* pstPrivate = omx_base_mux_GetPrivate(hComponent);
  omx_base_Internal* pstInternal = omx_base_InternalOf(pstPrivate);
  if (!pstInternal || !pstBuffer) return OMX_ErrorBadParameter;
  {
    std::lock_guard<std::recursive_mutex> lock(pstInternal->mutex);
    omx_base_PortType* pstPort = PortAt(pstPrivate, pstBuffer->nInputPortIndex);
    if (!pstPort) return OMX_ErrorBadPortIndex;
    if (!pstPort->stPortDef.bEnabled) return OMX_ErrorIncorrectStateOperation;
    OMX_STATETYPE eState = LoadState(pstPrivate);
    if (eState == OMX_StatePause) {
      try {
        // From here the component keeps the pointer until RunHeld or ReturnHeld reports the buffer
        // done. OMX_ErrorNone means accepted, not processed.
        pstInternal->held.push_back(pstBuffer);
      } catch (...) {
        // An exception must not cross the C interface, so a failed push becomes an error code and
        // the buffer stays with the caller.
        return OMX_ErrorInsufficientResources;
      }
      return OMX_ErrorNone;
    }
    if (eState != OMX_StateExecuting) return OMX_ErrorIncorrectStateOperation;
    ProcessBuffer(pstPrivate, pstBuffer);
    // Still under the mutex, as for held buffers: a state command that waited
    // for this call completes only once the buffer is back with the
    // application, and no thread is left reading the private record after a
    // following deinit. The mutex is recursive, so the callback may hand the
    // buffer straight back or change the state itself.
    BufferDone(pstPrivate, pstBuffer);
  }
  return OMX_ErrorNone;
}

extern "C" OMX_ERRORTYPE omx_base_component_UseBuffer(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE** ppstBuffer,
                                                      OMX_U32 nPortIndex, OMX_PTR pAppPrivate, OMX_U32 nSizeBytes,
                                                      OMX_U8* pBuffer) {
  Private* pstPrivate = omx_base_mux_GetPrivate(hComponent);
  if (!pstPrivate || !ppstBuffer) return OMX_ErrorBadParameter;
  return NewHeader(pstPrivate, ppstBuffer, nPortIndex, pAppPrivate, nSizeBytes, pBuffer, false);
}

extern "C" OMX_ERRORTYPE omx_base_component_AllocateBuffer(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE** ppstBuffer,
                                                           OMX_U32 nPortIndex, OMX_PTR pAppPrivate,
                                                           OMX_U32 nSizeBytes) {
  Private* pstPrivate = omx_base_mux_GetPrivate(hComponent);
  if (!pstPrivate || !ppstBuffer) return OMX_ErrorBadParameter;
  return NewHeader(pstPrivate, ppstBuffer, nPortIndex, pAppPrivate, nSizeBytes, nullptr, true);
}

// Call this only for a header the component has given back, because the held queue stores plain
// pointers. The port index must match the one recorded in the header, or the wrong port's count
// would drop.
extern "C" OMX_ERRORTYPE omx_base_component_FreeBuffer(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex,
                                                       OMX_BUFFERHEADERTYPE* pstBuffer) {
  Private* pstPrivate = omx_base_mux_GetPrivate(hComponent);
  if (!pstPrivate || !pstBuffer) return OMX_ErrorBadParameter;
  omx_base_PortType* pstPort = PortAt(pstPrivate, nPortIndex);
  if (!pstPort) return OMX_ErrorBadPortIndex;
  if (pstBuffer->nInputPortIndex != nPortIndex) return OMX_ErrorBadParameter;
  // The mark is the address of g_cFrameworkData, not its value. Data passed in through UseBuffer
  // does not carry it and is left to the application.
  if (pstBuffer->pPlatformPrivate == &g_cFrameworkData) OmxTools_free_v(pstBuffer->pBuffer);
  OmxTools_free_v(pstBuffer);
  if (pstPort->nBuffersInUse > 0) pstPort->nBuffersInUse--;
  pstPort->stPortDef.bPopulated =
      pstPort->nBuffersInUse >= pstPort->stPortDef.nBufferCountActual ? OMX_TRUE : OMX_FALSE;
  return OMX_ErrorNone;
}

extern "C" OMX_ERRORTYPE omx_base_component_SetCallbacks(OMX_HANDLETYPE hComponent, OMX_CALLBACKTYPE* pstCallbacks,
                                                         OMX_PTR pAppData) {
  Private* pstPrivate = omx_base_mux_GetPrivate(hComponent);
  if (!pstPrivate || !pstCallbacks) return OMX_ErrorBadParameter;
  if (LoadState(pstPrivate) != OMX_StateLoaded) return OMX_ErrorIncorrectStateOperation;
  // The table is copied and pstCallbacks points at the copy, so the caller's structure need not
  // outlive this call. Requiring Loaded keeps the callbacks from being swapped while buffers are
  // being processed.
  pstPrivate->stCallbacks = *pstCallbacks;
  pstPrivate->pCallbackData = pAppData;
  pstPrivate->pstCallbacks = &pstPrivate->stCallbacks;
  return OMX_ErrorNone;
}

extern "C" OMX_ERRORTYPE omx_base_component_ComponentDeInit(OMX_HANDLETYPE hComponent) {
  OMX_COMPONENTTYPE* pstComponent = static_cast<OMX_COMPONENTTYPE*>(hComponent);
  Private* pstPrivate = omx_base_mux_GetPrivate(hComponent);
  if (!pstPrivate) return OMX_ErrorBadParameter;
  // A component's own destructor replaces the base one instead of running in addition to it. The
  // private record is not used here after the call.
  return pstPrivate->pfnDestructor ? pstPrivate->pfnDestructor(pstComponent) : omx_base_mux_Destructor(pstComponent);
}
