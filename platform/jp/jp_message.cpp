/*
 * Runs a message queue with one delivery thread. Post appends under the mutex and wakes
 * DeliveryLoop, which takes the oldest message, calls the handler with the mutex released and then
 * counts it as handled. Pending and WaitIdle work from the two running counts rather than from the
 * queue's length. JP_DestroyMessage sets bStopping, then either joins the thread and frees the
 * object or, when called from the handler, leaves the freeing to the thread.
 */
#include "platform/jp/jp_message.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <new>

namespace {

struct MessageState {
  JP_MessageHandler pfnHandler = nullptr;
  JP_MessageDiscard pfnDiscard = nullptr;
  std::mutex mutex;
  std::condition_variable wake;  // delivery thread: new message or stop
  std::condition_variable idle;  // wait_idle: a message was handled
  std::deque<JP_Message> queue;
  uint64_t u64Posted = 0;
  uint64_t u64Handled = 0;
  bool bStopping = false;
  bool bSelfDestroy = false;  // destroyed from its own handler: the thread frees
  pthread_t thread{};
};

MessageState* StateOf(JP_MessageObject* pstObj) {
  return pstObj ? static_cast<MessageState*>(pstObj->pPrivate) : nullptr;
}

void DiscardAll(MessageState* pstState, std::deque<JP_Message>& queue) {
  for (JP_Message& stMsg : queue)
    if (pstState->pfnDiscard) pstState->pfnDiscard(&stMsg);
}

void FreeObject(JP_MessageObject* pstObj) {
  // State first, since StateOf reads its pointer out of the shell.
  delete StateOf(pstObj);
  free(pstObj);
}

void* DeliveryLoop(void* pArg) {
  JP_MessageObject* pstObj = static_cast<JP_MessageObject*>(pArg);
  MessageState* pstState = StateOf(pstObj);
  std::unique_lock<std::mutex> lock(pstState->mutex);
  for (;;) {
    pstState->wake.wait(lock, [&] { return pstState->bStopping || !pstState->queue.empty(); });
    // Tested before the queue is read, so a stop leaves the queued messages for discarding.
    if (pstState->bStopping) break;
    JP_Message stMsg = pstState->queue.front();
    pstState->queue.pop_front();
    // The handler may post or destroy the object, and both take this non-recursive mutex; holding
    // it here would deadlock.
    lock.unlock();
    pstState->pfnHandler(&stMsg);
    lock.lock();
    pstState->u64Handled++;
    pstState->idle.notify_all();
  }
  if (!pstState->bSelfDestroy) return nullptr;
  // The messages are moved out so that the mutex can be released before Discard runs and before
  // FreeObject destroys it.
  std::deque<JP_Message> left;
  left.swap(pstState->queue);
  lock.unlock();
  DiscardAll(pstState, left);
  FreeObject(pstObj);
  return nullptr;
}

int32_t Post(JP_MessageObject* pstObj, uint32_t u32Id, uint64_t u64Param, void* pData) {
  MessageState* pstState = StateOf(pstObj);
  if (!pstState) return -1;
  std::lock_guard<std::mutex> lock(pstState->mutex);
  if (pstState->bStopping) return -1;
  // Growing the deque can throw; that becomes -1 with the counts unchanged.
  try {
    pstState->queue.push_back(JP_Message{u32Id, u64Param, pData});
  } catch (...) {
    return -1;
  }
  pstState->u64Posted++;
  pstState->wake.notify_one();
  return 0;
}

uint64_t Pending(JP_MessageObject* pstObj) {
  MessageState* pstState = StateOf(pstObj);
  if (!pstState) return 0;
  std::lock_guard<std::mutex> lock(pstState->mutex);
  return pstState->u64Posted - pstState->u64Handled;
}

int32_t WaitIdle(JP_MessageObject* pstObj) {
  MessageState* pstState = StateOf(pstObj);
  // A handler waiting here would wait for its own message, which counts only after it returns.
  if (!pstState || pthread_equal(pthread_self(), pstState->thread)) return -1;
  std::unique_lock<std::mutex> lock(pstState->mutex);
  // Fixed at the call: with 5 posted so far, the wait ends at 5 handled even if 3 more arrive
  // meanwhile. A stop ends it too, because the remaining messages will not be handled.
  uint64_t u64Target = pstState->u64Posted;
  pstState->idle.wait(lock, [&] { return pstState->u64Handled >= u64Target || pstState->bStopping; });
  return 0;
}

}  // namespace

extern "C" JP_MessageObject* JP_CreateMessage(JP_MessageHandler pfnHandler, JP_MessageDiscard pfnDiscard) {
  if (!pfnHandler) return nullptr;
  JP_MessageObject* pstObj = static_cast<JP_MessageObject*>(calloc(1, sizeof(JP_MessageObject)));
  if (!pstObj) return nullptr;
  MessageState* pstState = new (std::nothrow) MessageState;
  if (!pstState) {
    free(pstObj);
    return nullptr;
  }
  pstState->pfnHandler = pfnHandler;
  pstState->pfnDiscard = pfnDiscard;
  pstObj->post = Post;
  pstObj->pending = Pending;
  pstObj->wait_idle = WaitIdle;
  pstObj->pPrivate = pstState;
  // Started last, because the thread uses the state and handler at once.
  if (pthread_create(&pstState->thread, nullptr, DeliveryLoop, pstObj) != 0) {
    FreeObject(pstObj);
    return nullptr;
  }
  return pstObj;
}

extern "C" void JP_DestroyMessage(JP_MessageObject* pstObj) {
  MessageState* pstState = StateOf(pstObj);
  if (!pstState) return;
  bool bFromHandler = pthread_equal(pthread_self(), pstState->thread);
  {
    // Both flags change under one lock, so the thread cannot see the stop without knowing who
    // frees the object.
    std::lock_guard<std::mutex> lock(pstState->mutex);
    pstState->bStopping = true;
    pstState->bSelfDestroy = bFromHandler;
    pstState->wake.notify_all();
    pstState->idle.notify_all();
  }
  if (bFromHandler) {
    // A thread cannot join itself, so it is detached and cleans up once the handler has returned.
    pthread_detach(pstState->thread);
    return;
  }
  pthread_join(pstState->thread, nullptr);
  DiscardAll(pstState, pstState->queue);
  FreeObject(pstObj);
}
