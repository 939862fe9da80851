/* Scope guard for the protected layer's mutexes: locked for the life of the
 * guard, released on every way out. */
#ifndef MP4MUX_PROTECT_KSC_LOCK_H
#define MP4MUX_PROTECT_KSC_LOCK_H

#include <pthread.h>

class MutexLock {
 public:
  explicit MutexLock(pthread_mutex_t* pstMutex) : m_pstMutex(pstMutex) { pthread_mutex_lock(m_pstMutex); }
  ~MutexLock() { pthread_mutex_unlock(m_pstMutex); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  pthread_mutex_t* m_pstMutex;
};

#endif
