/* What the mux component takes from the base framework and from the message
 * and list library, gathered behind one thin layer so that the component's
 * own logic never reaches into either library directly. The records that the
 * framework shares with the component (its private record, port objects) are
 * read through the aliases below. */
#ifndef MP4MUX_COMPONENT_FRAMEWORK_MUX_FRAMEWORK_H
#define MP4MUX_COMPONENT_FRAMEWORK_MUX_FRAMEWORK_H

#include <stddef.h>
#include <stdint.h>

#include "platform/jp/jp_list.h"
#include "platform/jp/jp_message.h"
#include "platform/omx/OMX_Component.h"
#include "platform/omxbase/omx_base_mux.h"
#include "platform/omxbase/omx_base_port.h"
#include "platform/omxbase/tsemaphore.h"

using MuxFwPrivate = omx_base_mux_PrivateType;
using MuxFwPort = omx_base_PortType;
using MuxFwLock = tsem_t;
using MuxFwList = JP_List;
using MuxFwItem = JP_ListItem;
using MuxFwMessenger = JP_MessageObject;
using MuxFwMessage = JP_Message;
using MuxFwMessageHandler = JP_MessageHandler;
using MuxFwMessageDiscard = JP_MessageDiscard;

/* nStartPortNumber of a domain whose first port is not known yet. */
inline constexpr OMX_U32 kMuxFwPortNumberUnset = OMX_BASE_PORT_NUMBER_UNSET;

/* Base mux class. */
OMX_ERRORTYPE mux_fw_construct(OMX_COMPONENTTYPE* pstComponent, OMX_STRING pszName);
OMX_ERRORTYPE mux_fw_destruct(OMX_COMPONENTTYPE* pstComponent);
MuxFwPrivate* mux_fw_private(OMX_HANDLETYPE hComponent);
OMX_ERRORTYPE mux_fw_do_state_set(OMX_COMPONENTTYPE* pstComponent, OMX_STATETYPE eState);
OMX_ERRORTYPE mux_fw_get_config(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE eIndex, OMX_PTR pConfig);
OMX_ERRORTYPE mux_fw_set_config(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE eIndex, OMX_PTR pConfig);

/* Port objects: u32Domain 0 makes an audio port, 1 a video port, stored in
 * *ppstSlot (which must be empty). */
OMX_ERRORTYPE mux_fw_port_create(OMX_COMPONENTTYPE* pstComponent, uint32_t u32Domain, MuxFwPort** ppstSlot,
                                 OMX_U32 nPortIndex);
/* Runs the port's own destructor operation; NULL is ignored. */
void mux_fw_port_destroy(MuxFwPort* pstPort);

/* The component lock: a semaphore started at 1. */
int32_t mux_fw_lock_init(MuxFwLock* pstLock);
void mux_fw_lock_deinit(MuxFwLock* pstLock);
void mux_fw_lock_take(MuxFwLock* pstLock);
void mux_fw_lock_give(MuxFwLock* pstLock);

/* Holds the lock for a scope. */
class MuxFwLockGuard {
 public:
  explicit MuxFwLockGuard(MuxFwLock* pstLock) : m_pstLock(pstLock) { mux_fw_lock_take(m_pstLock); }
  ~MuxFwLockGuard() { mux_fw_lock_give(m_pstLock); }
  MuxFwLockGuard(const MuxFwLockGuard&) = delete;
  MuxFwLockGuard& operator=(const MuxFwLockGuard&) = delete;

 private:
  MuxFwLock* m_pstLock;
};

/* Memory: zero-filled blocks (NULL on failure or size 0), released with
 * mux_fw_free. */
void* mux_fw_alloc(size_t size);
void mux_fw_free(void* pvBlock);
void* mux_fw_copy(void* pvDst, const void* pvSrc, size_t size);
void* mux_fw_fill(void* pvDst, int32_t s32Byte, size_t size);

/* Sums and products that saturate to all ones instead of wrapping. */
uint64_t mux_fw_add_u64(uint64_t u64A, uint64_t u64B);
uint32_t mux_fw_add_u32(uint32_t u32A, uint32_t u32B);
size_t mux_fw_mul_size(size_t a, size_t b);

/* Size of the buffer mux_fw_time_text writes into. */
inline constexpr size_t kMuxFwTimeTextSize = 32;
/* Local time of s64TimeUs (microseconds since the Unix epoch) as file-name
 * text; returns pszText. */
char* mux_fw_time_text(char (&aszText)[kMuxFwTimeTextSize], int64_t s64TimeUs);

/* Keyed lists. */
MuxFwList* mux_fw_list_create();
void mux_fw_list_destroy(MuxFwList* pstList);
MuxFwItem* mux_fw_list_add(MuxFwList* pstList, const char* pszKey, const void* pvData, size_t size);
MuxFwItem* mux_fw_list_find(MuxFwList* pstList, const char* pszKey);
MuxFwItem* mux_fw_list_first(MuxFwList* pstList);
MuxFwItem* mux_fw_list_next(MuxFwList* pstList, MuxFwItem* pstItem);
void* mux_fw_list_data(MuxFwList* pstList, MuxFwItem* pstItem);
int32_t mux_fw_list_remove(MuxFwList* pstList, MuxFwItem* pstItem);
uint64_t mux_fw_list_count(MuxFwList* pstList);
int32_t mux_fw_list_attach(MuxFwList* pstList, MuxFwItem* pstItem, const char* pszSubKey);
bool mux_fw_list_has(MuxFwList* pstList, MuxFwItem* pstItem, const char* pszSubKey);

/* Message object with its own delivery thread. */
MuxFwMessenger* mux_fw_messenger_create(MuxFwMessageHandler pfnHandler, MuxFwMessageDiscard pfnDiscard);
void mux_fw_messenger_destroy(MuxFwMessenger* pstMessenger);
/* 0 when queued; -1 otherwise, and pvData stays the caller's. */
int32_t mux_fw_messenger_post(MuxFwMessenger* pstMessenger, uint32_t u32Id, void* pvData);

/* Wall-clock time in microseconds. */
int64_t mux_fw_now_us();

#endif
