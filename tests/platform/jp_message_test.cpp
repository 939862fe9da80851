#include <gtest/gtest.h>

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/jp/jp_message.h"
#include "platform/jp/jp_time.h"

namespace {

// The handler has no context argument: each message carries its context.
struct Sink {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<uint32_t> delivered;
  std::vector<uint32_t> discarded;
  std::vector<pthread_t> threads;
  bool bGateOpen = true;
  bool bInHandler = false;
  JP_MessageObject* pstRepost = nullptr;  // handler of id 100 posts id 101 here
  JP_MessageObject* pstSelfDestroy = nullptr;

  void WaitDelivered(size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return delivered.size() >= n; }));
  }
};

struct Note {
  Sink* pstSink;
  uint32_t u32Id;
};

int32_t Handler(JP_Message* pstMsg) {
  Note* pstNote = static_cast<Note*>(pstMsg->pData);
  Sink* pstSink = pstNote->pstSink;
  {
    std::unique_lock<std::mutex> lock(pstSink->mutex);
    pstSink->bInHandler = true;
    pstSink->changed.notify_all();
    pstSink->changed.wait(lock, [&] { return pstSink->bGateOpen; });
    pstSink->delivered.push_back(pstMsg->u32Id);
    pstSink->threads.push_back(pthread_self());
    pstSink->bInHandler = false;
  }
  if (pstMsg->u32Id == 100 && pstSink->pstRepost)
    pstSink->pstRepost->post(pstSink->pstRepost, 101, 0, new Note{pstSink, 101});
  if (pstSink->pstSelfDestroy) JP_DestroyMessage(pstSink->pstSelfDestroy);
  delete pstNote;
  pstMsg->pData = nullptr;
  pstSink->changed.notify_all();
  return 0;
}

void Discard(JP_Message* pstMsg) {
  Note* pstNote = static_cast<Note*>(pstMsg->pData);
  if (!pstNote) return;
  Sink* pstSink = pstNote->pstSink;
  {
    // Notified under the lock: a test waiting for this may end and destroy
    // the sink as soon as the lock is free.
    std::lock_guard<std::mutex> lock(pstSink->mutex);
    pstSink->discarded.push_back(pstMsg->u32Id);
    pstSink->changed.notify_all();
  }
  delete pstNote;
  pstMsg->pData = nullptr;
}

int32_t Post(JP_MessageObject* obj, Sink* sink, uint32_t id) {
  Note* note = new Note{sink, id};
  int32_t r = obj->post(obj, id, 0, note);
  if (r != 0) delete note;
  return r;
}

TEST(MessageTest, DeliversInPostOrderOnItsOwnThread) {
  Sink sink;
  JP_MessageObject* obj = JP_CreateMessage(Handler, Discard);
  ASSERT_NE(obj, nullptr);
  for (uint32_t id = 1; id <= 200; id++) ASSERT_EQ(Post(obj, &sink, id), 0);
  ASSERT_EQ(obj->wait_idle(obj), 0);
  EXPECT_EQ(obj->pending(obj), 0u);
  ASSERT_EQ(sink.delivered.size(), 200u);
  for (uint32_t i = 0; i < 200; i++) EXPECT_EQ(sink.delivered[i], i + 1);
  for (pthread_t t : sink.threads) {
    EXPECT_FALSE(pthread_equal(t, pthread_self()));
    EXPECT_TRUE(pthread_equal(t, sink.threads[0]));
  }
  JP_DestroyMessage(obj);
  EXPECT_TRUE(sink.discarded.empty());
}

TEST(MessageTest, EachPosterKeepsItsOrderAmongConcurrentPosters) {
  Sink sink;
  JP_MessageObject* obj = JP_CreateMessage(Handler, Discard);
  ASSERT_NE(obj, nullptr);
  std::vector<std::thread> posters;
  for (uint32_t p = 0; p < 4; p++)
    posters.emplace_back([&, p] {
      for (uint32_t n = 0; n < 500; n++) Post(obj, &sink, p * 1000 + n);
    });
  for (auto& t : posters) t.join();
  obj->wait_idle(obj);
  ASSERT_EQ(sink.delivered.size(), 2000u);
  std::vector<int64_t> last(4, -1);
  for (uint32_t id : sink.delivered) {
    EXPECT_GT(static_cast<int64_t>(id % 1000), last[id / 1000]);
    last[id / 1000] = id % 1000;
  }
  JP_DestroyMessage(obj);
}

TEST(MessageTest, HandlerMayPostWithoutDeadlock) {
  Sink sink;
  sink.bGateOpen = false;
  JP_MessageObject* obj = JP_CreateMessage(Handler, Discard);
  ASSERT_NE(obj, nullptr);
  sink.pstRepost = obj;
  ASSERT_EQ(Post(obj, &sink, 100), 0);
  // 102 is queued while the handler of 100 is held, so it is posted before
  // that handler posts 101: post order then puts 101 last.
  {
    std::unique_lock<std::mutex> lock(sink.mutex);
    ASSERT_TRUE(sink.changed.wait_for(lock, std::chrono::seconds(10), [&] { return sink.bInHandler; }));
  }
  ASSERT_EQ(Post(obj, &sink, 102), 0);
  {
    std::lock_guard<std::mutex> lock(sink.mutex);
    sink.bGateOpen = true;
  }
  sink.changed.notify_all();
  sink.WaitDelivered(3);
  obj->wait_idle(obj);
  EXPECT_EQ(sink.delivered, (std::vector<uint32_t>{100, 102, 101}));
  JP_DestroyMessage(obj);
}

TEST(MessageTest, DestroyFinishesTheCurrentCallAndDiscardsTheRest) {
  Sink sink;
  sink.bGateOpen = false;
  JP_MessageObject* obj = JP_CreateMessage(Handler, Discard);
  ASSERT_NE(obj, nullptr);
  Post(obj, &sink, 1);
  {
    std::unique_lock<std::mutex> lock(sink.mutex);
    ASSERT_TRUE(sink.changed.wait_for(lock, std::chrono::seconds(10), [&] { return sink.bInHandler; }));
  }
  Post(obj, &sink, 2);
  Post(obj, &sink, 3);
  EXPECT_EQ(obj->pending(obj), 3u);
  std::thread destroyer([&] { JP_DestroyMessage(obj); });
  // Once destruction has begun, posts are refused; only then open the gate.
  while (Post(obj, &sink, 4) == 0) usleep(1000);
  {
    std::lock_guard<std::mutex> lock(sink.mutex);
    sink.bGateOpen = true;
  }
  sink.changed.notify_all();
  destroyer.join();
  EXPECT_EQ(sink.delivered, (std::vector<uint32_t>{1}));
  std::vector<uint32_t> discarded(sink.discarded.begin(), sink.discarded.end());
  // Message 4 may have been accepted a few times before the refusal.
  ASSERT_GE(discarded.size(), 2u);
  EXPECT_EQ(discarded[0], 2u);
  EXPECT_EQ(discarded[1], 3u);
  for (size_t i = 2; i < discarded.size(); i++) EXPECT_EQ(discarded[i], 4u);
}

TEST(MessageTest, DestroyFromTheHandlerItself) {
  Sink sink;
  JP_MessageObject* obj = JP_CreateMessage(Handler, Discard);
  ASSERT_NE(obj, nullptr);
  sink.bGateOpen = false;
  Post(obj, &sink, 1);
  Post(obj, &sink, 2);
  sink.pstSelfDestroy = obj;
  {
    std::lock_guard<std::mutex> lock(sink.mutex);
    sink.bGateOpen = true;
  }
  sink.changed.notify_all();
  sink.WaitDelivered(1);
  // The thread frees the object after the handler returns and discards 2.
  std::unique_lock<std::mutex> lock(sink.mutex);
  ASSERT_TRUE(sink.changed.wait_for(lock, std::chrono::seconds(10), [&] { return !sink.discarded.empty(); }));
  EXPECT_EQ(sink.delivered, (std::vector<uint32_t>{1}));
  EXPECT_EQ(sink.discarded, (std::vector<uint32_t>{2}));
}

TEST(MessageTest, NeedsAHandler) {
  EXPECT_EQ(JP_CreateMessage(nullptr, Discard), nullptr);
  JP_DestroyMessage(nullptr);
}

TEST(TimeTest, MicrosecondsOfTheWallClock) {
  // time() reads the kernel's coarse clock, which may lag the precise one
  // by a tick: a second of slack on each side keeps the check meaningful
  // (the unit is microseconds of the same epoch) without racing it.
  int64_t before = static_cast<int64_t>(time(nullptr));
  int64_t now = JP_GetTime();
  int64_t after = static_cast<int64_t>(time(nullptr));
  EXPECT_GE(now, (before - 1) * 1000000);
  EXPECT_LT(now, (after + 2) * 1000000);
  usleep(20000);
  EXPECT_GE(JP_GetTime() - now, 15000);
}

}  // namespace
