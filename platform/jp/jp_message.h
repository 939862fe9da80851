/* Message object of the message and list utility library: a queue with its
 * own delivery thread.
 *
 *   JP_MessageObject* pstObj = JP_CreateMessage(Handler, Discard);
 *   pstObj->post(pstObj, u32Id, 0, pData);
 *
 * The thread calls Handler(message) once per posted message, one at a time,
 * in post order. The message shell is the library's (valid only during the
 * call); its pData is the poster's and the handler's business: the handler
 * normally frees it and clears pData. Messages still queued when the object
 * is destroyed are given to Discard instead (if one is set). */
#ifndef PLATFORM_JP_JP_MESSAGE_H
#define PLATFORM_JP_JP_MESSAGE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct JP_Message {
  uint32_t u32Id;
  uint64_t u64Param; /* second post argument */
  void* pData;
} JP_Message;

/* Result: 0 delivered, -1 (all ones) not; only informative. */
typedef int32_t (*JP_MessageHandler)(JP_Message* pstMsg);
typedef void (*JP_MessageDiscard)(JP_Message* pstMsg);

typedef struct JP_MessageObject JP_MessageObject;
struct JP_MessageObject {
  /* Queues a message. 0; -1 when the object is being destroyed or out of
   * memory, in which case pData stays the caller's. May be called from any
   * thread, including from within the handler. */
  int32_t (*post)(JP_MessageObject* pstObj, uint32_t u32Id, uint64_t u64Param, void* pData);
  /* Messages posted and not yet handled (including one being handled). */
  uint64_t (*pending)(JP_MessageObject* pstObj);
  /* Waits until every message posted before the call has been handled.
   * 0; -1 when called from the delivery thread itself. */
  int32_t (*wait_idle)(JP_MessageObject* pstObj);
  void* pPrivate; /* library-internal */
};

/* A message object with a running delivery thread, or NULL (no handler, or
 * the thread could not be started). pfnDiscard may be NULL. */
JP_MessageObject* JP_CreateMessage(JP_MessageHandler pfnHandler, JP_MessageDiscard pfnDiscard);
/* Lets a handler call in progress finish, stops the thread, discards the
 * messages still queued and frees the object. NULL is ignored. Called from
 * the handler itself, the thread is detached and ends after that call. */
void JP_DestroyMessage(JP_MessageObject* pstObj);

#ifdef __cplusplus
}
#endif

#endif
