/*
 * Checks a counting semaphore in its two roles: as a lock shared by three threads, and as a signal
 * that one thread waits for.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/omxbase/tsemaphore.h"

namespace {

TEST(Semaphore, StartedAtOneItIsALock) {
  tsem_t sem;
  ASSERT_EQ(tsem_init(&sem, 1), 0);
  uint64_t counter = 0;  // deliberately not atomic: only the semaphore guards it
  auto work = [&] {
    for (int i = 0; i < 100000; i++) {
      tsem_down(&sem);
      counter++;
      tsem_up(&sem);
    }
  };
  std::thread a(work), b(work), c(work);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(counter, 300000u);
  tsem_deinit(&sem);
}

TEST(Semaphore, DownWaitsForUp) {
  tsem_t sem;
  ASSERT_EQ(tsem_init(&sem, 0), 0);
  std::atomic<bool> released{false};
  std::atomic<bool> passed{false};
  std::thread waiter([&] {
    tsem_down(&sem);
    passed = released.load();
  });
  // Gives the waiter time to reach its down. If that returned without waiting, it would most
  // likely store false, because released is set only after this pause.
  usleep(50000);
  released = true;
  tsem_up(&sem);
  waiter.join();
  EXPECT_TRUE(passed);
  // Counts accumulate: two ups allow two downs without blocking.
  tsem_up(&sem);
  tsem_up(&sem);
  tsem_down(&sem);
  tsem_down(&sem);
  EXPECT_EQ(sem.u64Value, 0u);
  tsem_deinit(&sem);
  EXPECT_EQ(tsem_init(nullptr, 1), -1);
}

}  // namespace
