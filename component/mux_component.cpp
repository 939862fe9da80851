/*
 * Builds the mux component on the base mux class and takes it down again. Construction runs
 * through the base class, the state record, its lock, the two lists and the messenger, and
 * installs the overriding hooks last, once everything they use exists. Destruction ends the ports
 * first, then the state, then the base class. In between, the state-change hook drops codec data
 * when execution stops, and the release hook disposes of the extra record attached to a buffer.
 * The lock in the state record guards settings that configuration calls may change from another
 * thread.
 */
#include "component/mux_component.h"
#include "common/mp4mux_log.h"

#include <glib.h>
#include <glib/gprintf.h>

#include <algorithm>

#include "component/mux_config.h"
#include "component/mux_event.h"
#include "component/mux_output.h"
#include "component/mux_record.h"

namespace {

// The count is clamped to the table's length, so callers may pass a plain port total. Each entry
// is reset after its block is freed, so no freed pointer stays behind for a later call.
void dropCodecData(MuxComponentState* pstState, uint64_t u64Ports) {
  for (uint64_t p = 0; p < std::min<uint64_t>(u64Ports, kMuxMaxPorts); ++p) {
    CodecDataEntry& stEntry = pstState->astCodecData[p];
    mux_fw_free(stEntry.pbyData);
    stEntry = CodecDataEntry{};
  }
}

// Only the decoder configuration goes; codec, sample rate and the other audio settings stay for
// the next run.
void dropDecoderConfigs(MuxComponentState* pstState, uint64_t u64AudioPorts) {
  for (uint64_t k = 0; k < std::min<uint64_t>(u64AudioPorts, kMuxMaxSources); ++k) {
    AudioPortConfig& stAudio = pstState->astAudioCfg[k];
    mux_fw_free(stAudio.pbyConfig);
    stAudio.pbyConfig = nullptr;
    stAudio.u64ConfigSize = 0;
  }
}

/* Files still open when the component goes away are finished, so that what
 * was recorded stays playable. */
void closeOpenOutputs(MuxFwPrivate* pstPrivate, MuxComponentState* pstState) {
  MuxFwList* pstList = pstState->hStreamList;
  for (MuxFwItem* pstItem = mux_fw_list_first(pstList); pstItem != nullptr;
       pstItem = mux_fw_list_next(pstList, pstItem)) {
    auto* pstStream = static_cast<StreamRecord*>(mux_fw_list_data(pstList, pstItem));
    if (pstStream == nullptr || pstStream->pstOutput == nullptr) continue;
    SF_CloseMux(pstPrivate, pstStream->pstOutput, 0);
    pstStream->pstOutput = nullptr;
  }
}

// Data and metadata are separate blocks that the frame records point to, so they must be freed
// while the queue still holds those records. The items themselves stay until the list is
// destroyed.
void freeQueuedFrames(MuxFwList* pstQueue) {
  for (MuxFwItem* pstItem = mux_fw_list_first(pstQueue); pstItem != nullptr;
       pstItem = mux_fw_list_next(pstQueue, pstItem)) {
    auto* pstFrame = static_cast<FrameRecord*>(mux_fw_list_data(pstQueue, pstItem));
    if (pstFrame == nullptr) continue;
    mux_fw_free(pstFrame->pbyData);
    mux_fw_free(pstFrame->pbyMeta);
    pstFrame->pbyData = nullptr;
    pstFrame->pbyMeta = nullptr;
  }
}

// Also serves a constructor that failed partway, which is why each handle is tested. Outputs and
// frame buffers are reached through the lists, so both go before the lists do. bLockMade is false
// when the semaphore was never initialised. The state record itself is freed at the end, so
// callers must clear pMuxState.
void destroyState(MuxFwPrivate* pstPrivate, MuxComponentState* pstState, bool bLockMade) {
  if (pstState->hStreamList != nullptr) closeOpenOutputs(pstPrivate, pstState);
  if (pstState->hFrameQueue != nullptr) freeQueuedFrames(pstState->hFrameQueue);
  dropCodecData(pstState, kMuxMaxPorts);
  dropDecoderConfigs(pstState, kMuxMaxSources);
  g_free(pstState->pszName);
  pstState->pszName = nullptr;
  if (bLockMade) mux_fw_lock_deinit(&pstState->hLock);
  if (pstState->hStreamList != nullptr) mux_fw_list_destroy(pstState->hStreamList);
  pstState->hStreamList = nullptr;
  if (pstState->hFrameQueue != nullptr) mux_fw_list_destroy(pstState->hFrameQueue);
  pstState->hFrameQueue = nullptr;
  if (pstState->hEventThread != nullptr) mux_fw_messenger_destroy(pstState->hEventThread);
  pstState->hEventThread = nullptr;
  mux_fw_free(pstState);
}

// Replaces the configuration calls in the public handle and four operations in the private record,
// so both must exist by now.
void installHooks(OMX_COMPONENTTYPE* pstComponent, MuxFwPrivate* pstPrivate) {
  pstComponent->GetConfig = omx_mux_component_GetConfig;
  pstComponent->SetConfig = omx_mux_component_SetConfig;
  pstPrivate->pfnDoStateSet = omx_mux_component_DoStateSet;
  pstPrivate->pfnBufferRelease = omx_mux_component_BufferRelease;
  pstPrivate->pfnDestructor = omx_mux_component_Destructor;
  pstPrivate->pfnBufferProcess = omx_mux_component_BufferProcess;
}

/* Releases what a failed construction left hanging in the handle. */
void releasePrivate(OMX_COMPONENTTYPE* pstComponent) {
  mux_fw_free(pstComponent->pComponentPrivate);
  pstComponent->pComponentPrivate = nullptr;
}

}  // namespace

// C linkage keeps the name unmangled, so it can be looked up by name in the shared library.
extern "C" OMX_ERRORTYPE OMX_ComponentInit(OMX_HANDLETYPE hComponent, OMX_STRING pszName) {
  return omx_mux_component_Constructor(static_cast<OMX_COMPONENTTYPE*>(hComponent), pszName);
}

OMX_ERRORTYPE omx_mux_component_Constructor(OMX_COMPONENTTYPE* pstComponent, OMX_STRING pszName) {
  if (pstComponent == nullptr) return OMX_ErrorBadParameter;
  void* pvPrivate = mux_fw_alloc(sizeof(MuxFwPrivate));
  if (pvPrivate == nullptr) return OMX_ErrorInsufficientResources;
  pstComponent->pComponentPrivate = pvPrivate;
  const OMX_ERRORTYPE eErr = mux_fw_construct(pstComponent, pszName);
  if (eErr != OMX_ErrorNone) {
    mp4mux_print("Failed to omx_base_mux_Constructor(%p, %s) -> 0x%x\n", static_cast<void*>(pstComponent),
                 pszName != nullptr ? pszName : "(null)", static_cast<uint32_t>(eErr));
    // The base class did not finish its construction, so its destructor is not run; only the block
    // allocated above is released.
    releasePrivate(pstComponent);
    return eErr;
  }
  MuxFwPrivate* pstPrivate = mux_fw_private(pstComponent);
  if (pstPrivate == nullptr) return OMX_ErrorBadParameter;
  // The block arrives zero-filled, so the list and messenger handles are null until they are made,
  // and cleanup can tell which ones exist.
  auto* pstState = static_cast<MuxComponentState*>(mux_fw_alloc(sizeof(MuxComponentState)));
  if (pstState == nullptr) {
    mux_fw_destruct(pstComponent);
    return OMX_ErrorInsufficientResources;
  }
  pstPrivate->pMuxState = pstState;
  pstState->bInitialised = 0;
  if (mux_fw_lock_init(&pstState->hLock) != 0) {
    destroyState(pstPrivate, pstState, false);
    pstPrivate->pMuxState = nullptr;
    mux_fw_destruct(pstComponent);
    return OMX_ErrorInsufficientResources;
  }
  pstState->hStreamList = mux_fw_list_create();
  pstState->hFrameQueue = mux_fw_list_create();
  pstState->hEventThread = mux_fw_messenger_create(SF_EventMessageHandler, SF_EventMessageDiscard);
  // All three are attempted before this test; the destructor copes with any mix because it checks
  // each handle.
  if (pstState->hStreamList == nullptr || pstState->hFrameQueue == nullptr || pstState->hEventThread == nullptr) {
    omx_mux_component_Destructor(pstComponent);
    // The base destructor may already have cleared the private record, so only one that is still
    // attached is released.
    if (pstComponent->pComponentPrivate != nullptr) releasePrivate(pstComponent);
    return OMX_ErrorInsufficientResources;
  }
  pstState->bEncrypt = 0;
  pstState->u32EncryptMode = 0;
  pstState->u32TimedFlush = 0;
  // While this is 0, omx_mux_component_DoStateSet refuses every change with OMX_ErrorBadParameter.
  pstState->bInitialised = 1;
  installHooks(pstComponent, pstPrivate);
  return OMX_ErrorNone;
}

// The base class makes the transition first; only a successful step from Executing to Idle then
// drops the codec data and decoder configurations, so the next run has to supply them again. The
// old state and the port counts are read beforehand because the base call may change them.
OMX_ERRORTYPE omx_mux_component_DoStateSet(OMX_COMPONENTTYPE* pstComponent, OMX_STATETYPE eNewState) {
  MuxFwPrivate* pstPrivate = mux_fw_private(pstComponent);
  MuxComponentState* pstState = muxStateOf(pstPrivate);
  if (pstState == nullptr || pstState->bInitialised == 0) return OMX_ErrorBadParameter;
  const OMX_STATETYPE eOldState = pstPrivate->eState;
  const uint64_t u64Audio = pstPrivate->stAudioPorts.nPorts;
  const uint64_t u64Video = pstPrivate->stVideoPorts.nPorts;
  const OMX_ERRORTYPE eErr = mux_fw_do_state_set(pstComponent, eNewState);
  if (eErr == OMX_ErrorNone && eOldState == OMX_StateExecuting && eNewState == OMX_StateIdle) {
    // Configuration may arrive from another thread meanwhile.
    MuxFwLockGuard stGuard(&pstState->hLock);
    // Codec data is indexed by port across both domains: two audio ports and one video port clear
    // entries 0 to 2. Decoder configurations are indexed by audio source alone.
    dropCodecData(pstState, u64Audio + u64Video);
    dropDecoderConfigs(pstState, u64Audio);
  }
  return eErr;
}

OMX_ERRORTYPE omx_mux_component_BufferRelease(MuxFwPrivate* pstPrivate, OMX_BUFFERHEADERTYPE* pstBuffer) {
  if (pstPrivate == nullptr || pstBuffer == nullptr) return OMX_ErrorBadParameter;
  // The flag makes the header forget its data pointer; the memory behind it is not freed here.
  if ((pstBuffer->nFlags & OMX_BUFFERFLAG_MUX_CLEARDATA) != 0) pstBuffer->pBuffer = nullptr;
  MuxBufferExtra* pstExtra = pstBuffer->pExtraData;
  if (pstBuffer->nFilledLen == 0 || pstExtra == nullptr) return OMX_ErrorNone;
  // Detached before it is released, so a second release of the same header finds no record.
  pstBuffer->pExtraData = nullptr;
  // A record with its own release function is handed over whole; otherwise its data and the record
  // are freed here.
  if (pstExtra->pfnRelease != nullptr) {
    pstExtra->pfnRelease(pstExtra);
    return OMX_ErrorNone;
  }
  mux_fw_free(pstExtra->pbyData);
  mux_fw_free(pstExtra);
  return OMX_ErrorNone;
}

OMX_ERRORTYPE omx_mux_component_Destructor(OMX_COMPONENTTYPE* pstComponent) {
  MuxFwPrivate* pstPrivate = mux_fw_private(pstComponent);
  if (pstPrivate == nullptr) return OMX_ErrorBadParameter;
  if (pstPrivate->ppstPorts != nullptr) {
    const uint64_t u64Total = muxPortTotal(pstPrivate);
    for (uint64_t p = 0; p < u64Total; ++p) {
      mux_fw_port_destroy(pstPrivate->ppstPorts[p]);
      pstPrivate->ppstPorts[p] = nullptr;
    }
  }
  if (MuxComponentState* pstState = muxStateOf(pstPrivate)) {
    // The lock exists whenever this point is reached: a constructor whose lock setup failed cleans
    // up itself and clears pMuxState.
    destroyState(pstPrivate, pstState, true);
    pstPrivate->pMuxState = nullptr;
  }
  return mux_fw_destruct(pstComponent);
}
