/*
 * A counting semaphore built from a mutex and a condition variable; the count is changed only
 * under the mutex.
 */
#include "platform/omxbase/tsemaphore.h"

extern "C" int tsem_init(tsem_t* pstSem, unsigned int u32Value) {
  if (!pstSem) return -1;
  if (pthread_mutex_init(&pstSem->stMutex, nullptr) != 0) return -1;
  if (pthread_cond_init(&pstSem->stCond, nullptr) != 0) {
    pthread_mutex_destroy(&pstSem->stMutex);
    return -1;
  }
  pstSem->u64Value = u32Value;
  return 0;
}

extern "C" void tsem_deinit(tsem_t* pstSem) {
  if (!pstSem) return;
  pthread_cond_destroy(&pstSem->stCond);
  pthread_mutex_destroy(&pstSem->stMutex);
}

extern "C" void tsem_down(tsem_t* pstSem) {
  if (!pstSem) return;
  pthread_mutex_lock(&pstSem->stMutex);
  while (pstSem->u64Value == 0) pthread_cond_wait(&pstSem->stCond, &pstSem->stMutex);
  // The loop rechecks the count after waking, since wakeups can be spurious or another thread may
  // take it first. It is therefore at least 1 here and cannot wrap.
  pstSem->u64Value--;
  pthread_mutex_unlock(&pstSem->stMutex);
}

extern "C" void tsem_up(tsem_t* pstSem) {
  if (!pstSem) return;
  pthread_mutex_lock(&pstSem->stMutex);
  pstSem->u64Value++;
  pthread_cond_signal(&pstSem->stCond);
  pthread_mutex_unlock(&pstSem->stMutex);
}
