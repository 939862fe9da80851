/*
 * Forwards the component's framework calls to the base mux class, the tool functions, the
 * semaphore, and the list and message objects. It adds little logic of its own: the choice of port
 * constructor by domain, the null test before a port is destroyed and the conversion of a list
 * answer to bool. List calls and message posts go through function pointers stored in the object,
 * which is also passed back as the first argument, so the object must exist before such a call.
 */
#include "component/framework/mux_framework.h"

#include "platform/jp/jp_time.h"
#include "platform/omxbase/omx_base_component.h"
#include "platform/omxbase/omx_tools.h"

// Stops the build if the tool library ever needs more than the 32 bytes that callers reserve.
static_assert(kMuxFwTimeTextSize >= OMXTOOLS_TIME_STRING_SIZE, "the time text must fit its buffer");

OMX_ERRORTYPE mux_fw_construct(OMX_COMPONENTTYPE* pstComponent, OMX_STRING pszName) {
  return omx_base_mux_Constructor(pstComponent, pszName);
}

OMX_ERRORTYPE mux_fw_destruct(OMX_COMPONENTTYPE* pstComponent) { return omx_base_mux_Destructor(pstComponent); }

MuxFwPrivate* mux_fw_private(OMX_HANDLETYPE hComponent) { return omx_base_mux_GetPrivate(hComponent); }

OMX_ERRORTYPE mux_fw_do_state_set(OMX_COMPONENTTYPE* pstComponent, OMX_STATETYPE eState) {
  return omx_base_component_DoStateSet(pstComponent, eState);
}

OMX_ERRORTYPE mux_fw_get_config(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE eIndex, OMX_PTR pConfig) {
  return omx_base_component_GetConfig(hComponent, eIndex, pConfig);
}

OMX_ERRORTYPE mux_fw_set_config(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE eIndex, OMX_PTR pConfig) {
  return omx_base_component_SetConfig(hComponent, eIndex, pConfig);
}

// Any domain other than audio ends in the video constructor, so callers must refuse higher domain
// numbers first.
OMX_ERRORTYPE mux_fw_port_create(OMX_COMPONENTTYPE* pstComponent, uint32_t u32Domain, MuxFwPort** ppstSlot,
                                 OMX_U32 nPortIndex) {
  if (u32Domain == OMX_PortDomainAudio)
    return base_audio_port_Constructor(pstComponent, ppstSlot, nPortIndex, OMX_TRUE);
  return base_video_port_Constructor(pstComponent, ppstSlot, nPortIndex, OMX_TRUE);
}

// The port carries its own destructor, so audio and video ports end through the same call. The
// caller's pointer is not cleared here; callers null their slot themselves so that a later pass
// does not destroy the port twice.
void mux_fw_port_destroy(MuxFwPort* pstPort) {
  if (pstPort != nullptr && pstPort->pfnDestructor != nullptr) pstPort->pfnDestructor(pstPort);
}

// A count of 1 lets one holder in and makes the next taker wait for a give. The lock is not
// recursive: code running under a MuxFwLockGuard must not take the same lock again.
int32_t mux_fw_lock_init(MuxFwLock* pstLock) { return tsem_init(pstLock, 1); }
void mux_fw_lock_deinit(MuxFwLock* pstLock) { tsem_deinit(pstLock); }
void mux_fw_lock_take(MuxFwLock* pstLock) { tsem_down(pstLock); }
void mux_fw_lock_give(MuxFwLock* pstLock) { tsem_up(pstLock); }

void* mux_fw_alloc(size_t size) { return OmxTools_malloc_v(size); }
void mux_fw_free(void* pvBlock) { OmxTools_free_v(pvBlock); }
void* mux_fw_copy(void* pvDst, const void* pvSrc, size_t size) { return OmxTools_memcpy_v(pvDst, pvSrc, size); }
void* mux_fw_fill(void* pvDst, int32_t s32Byte, size_t size) { return OmxTools_memset_v(pvDst, s32Byte, size); }

uint64_t mux_fw_add_u64(uint64_t u64A, uint64_t u64B) { return OmxTools_check_add_ull(u64A, u64B); }
uint32_t mux_fw_add_u32(uint32_t u32A, uint32_t u32B) { return OmxTools_check_add_uii(u32A, u32B); }
// Saturation matters for allocation sizes: an oversized product becomes a request that fails, not
// a block that is too small.
size_t mux_fw_mul_size(size_t a, size_t b) { return OmxTools_check_mul_size_t(a, b); }

char* mux_fw_time_text(char (&aszText)[kMuxFwTimeTextSize], int64_t s64TimeUs) {
  return OmxTools_GetTime_StringUsingTimestamp(aszText, s64TimeUs);
}

MuxFwList* mux_fw_list_create() { return JP_CreateList(); }
void mux_fw_list_destroy(MuxFwList* pstList) { JP_DestroyList(pstList); }

MuxFwItem* mux_fw_list_add(MuxFwList* pstList, const char* pszKey, const void* pvData, size_t size) {
  return pstList->add(pstList, pszKey, pvData, size);
}

MuxFwItem* mux_fw_list_find(MuxFwList* pstList, const char* pszKey) { return pstList->find(pstList, pszKey); }
MuxFwItem* mux_fw_list_first(MuxFwList* pstList) { return pstList->first(pstList); }

MuxFwItem* mux_fw_list_next(MuxFwList* pstList, MuxFwItem* pstItem) { return pstList->next(pstList, pstItem); }

void* mux_fw_list_data(MuxFwList* pstList, MuxFwItem* pstItem) { return pstList->data(pstList, pstItem); }

int32_t mux_fw_list_remove(MuxFwList* pstList, MuxFwItem* pstItem) { return pstList->remove(pstList, pstItem); }

uint64_t mux_fw_list_count(MuxFwList* pstList) { return pstList->count(pstList); }

int32_t mux_fw_list_attach(MuxFwList* pstList, MuxFwItem* pstItem, const char* pszSubKey) {
  return pstList->attach(pstList, pstItem, pszSubKey);
}

bool mux_fw_list_has(MuxFwList* pstList, MuxFwItem* pstItem, const char* pszSubKey) {
  // Any non-zero answer of the library counts as present.
  return pstList->has(pstList, pstItem, pszSubKey) != 0;
}

MuxFwMessenger* mux_fw_messenger_create(MuxFwMessageHandler pfnHandler, MuxFwMessageDiscard pfnDiscard) {
  return JP_CreateMessage(pfnHandler, pfnDiscard);
}

void mux_fw_messenger_destroy(MuxFwMessenger* pstMessenger) { JP_DestroyMessage(pstMessenger); }

int32_t mux_fw_messenger_post(MuxFwMessenger* pstMessenger, uint32_t u32Id, void* pvData) {
  return pstMessenger->post(pstMessenger, u32Id, 0, pvData);
}

int64_t mux_fw_now_us() { return JP_GetTime(); }
