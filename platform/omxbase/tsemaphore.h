/* Counting semaphore of the base framework. Started at 1 it serves as a
 * lock; it may be embedded in any record. */
#ifndef PLATFORM_OMXBASE_TSEMAPHORE_H
#define PLATFORM_OMXBASE_TSEMAPHORE_H

#include <pthread.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tsem_t {
  pthread_mutex_t stMutex;
  pthread_cond_t stCond;
  uint64_t u64Value;
} tsem_t;

/* 0 on success, -1 when sem is NULL or the primitives cannot be made. */
int tsem_init(tsem_t* pstSem, unsigned int u32Value);
/* Releases the primitives; the semaphore must not be in use. */
void tsem_deinit(tsem_t* pstSem);
/* Waits until the count is positive, then takes one. */
void tsem_down(tsem_t* pstSem);
/* Gives one back and wakes one waiter. */
void tsem_up(tsem_t* pstSem);

#ifdef __cplusplus
}
#endif

#endif
