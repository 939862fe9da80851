/*
 * Splits access units on a worker thread and passes them to the reader in batches, so the lock is
 * taken per batch and not per unit. run() fills a batch unlocked and queues it in ready_; next()
 * hands out current_ and gives the emptied vector back through spare_. mutex_ guards these two
 * queues, finished_ and stopping_, while current_, position_ and stopped_ belong to the reader
 * alone.
 */
#include "es/split_ahead.h"

#include <system_error>
#include <utility>

namespace mp4rec {

SplitAhead::SplitAhead(AnnexBSplitter& splitter) : splitter_(splitter) {
  try {
    thread_ = std::thread([this] { run(); });
    threaded_ = true;
  } catch (const std::system_error&) {
    threaded_ = false;
  }
}

SplitAhead::~SplitAhead() { stop(); }

void SplitAhead::fill(Batch& batch, bool& end) {
  batch.clear();
  uint64_t bytes = 0;
  while (batch.size() < kBatchUnits && bytes < kBatchBytes) {
    std::optional<AccessUnit> unit = splitter_.next();
    if (!unit) {
      end = true;
      break;
    }
    bytes += unit->size;
    batch.push_back(std::move(*unit));
  }
}

void SplitAhead::run() {
  Batch batch;
  for (;;) {
    bool end = false;
    fill(batch, end);
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return ready_.size() < kBatchesAhead || stopping_; });
    if (stopping_) return;
    if (!batch.empty()) ready_.push_back(std::move(batch));
    batch = Batch{};
    if (!spare_.empty()) {
      batch = std::move(spare_.back());
      spare_.pop_back();
    }
    // Set under the same lock as the last push, and next() looks at ready_ first, so the final
    // batch is still delivered.
    if (end) finished_ = true;
    changed_.notify_all();
    if (end) return;
  }
}

std::optional<AccessUnit> SplitAhead::next() {
  if (stopped_) return std::nullopt;
  if (!threaded_) return splitter_.next();
  if (position_ < current_.size()) return std::move(current_[position_++]);
  std::unique_lock<std::mutex> lock(mutex_);
  if (current_.capacity() != 0) {
    current_.clear();
    spare_.push_back(std::move(current_));
  }
  current_ = Batch{};
  changed_.wait(lock, [this] { return !ready_.empty() || finished_; });
  if (ready_.empty()) return std::nullopt;
  current_ = std::move(ready_.front());
  ready_.pop_front();
  changed_.notify_all();
  // Unit 0 goes out right away; it exists because run() queues no empty batch.
  position_ = 1;
  return std::move(current_[0]);
}

void SplitAhead::stop() {
  stopped_ = true;
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex so that run() cannot miss the wake-up between testing its condition and
    // sleeping.
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

}  // namespace mp4rec
