#include "es/input_window.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace mp4rec {

namespace {

// Buffers kept for reuse: the window's own and those the batches handed to
// another thread still use.
constexpr size_t kPooledBuffers = 8;
constexpr uint64_t kMaxPooledSize = 4 * 1024 * 1024;

}  // namespace

class InputWindow::Pool {
 public:
  std::unique_ptr<Buffer> take(uint64_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = free_.begin(); it != free_.end(); ++it) {
      if ((*it)->size() >= size) {
        std::unique_ptr<Buffer> buffer = std::move(*it);
        free_.erase(it);
        return buffer;
      }
    }
    return std::make_unique<Buffer>(size);
  }
  void give(Buffer* buffer) {
    std::unique_ptr<Buffer> owned(buffer);
    // The buffers of an unusually large unit go back to the system.
    if (owned->size() > kMaxPooledSize) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (free_.size() < kPooledBuffers) {
      free_.push_back(std::move(owned));
      return;
    }
    // Full: the smallest goes.
    auto smallest = std::min_element(free_.begin(), free_.end(),
                                     [](const auto& a, const auto& b) { return a->size() < b->size(); });
    if ((*smallest)->size() < owned->size()) *smallest = std::move(owned);
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<Buffer>> free_;
};

InputWindow::InputWindow(const ByteSource& source, uint64_t readSize, uint64_t maxHeld)
    : pool_(std::make_shared<Pool>()),
      source_(source),
      size_(source.size()),
      readSize_(std::max<uint64_t>(readSize, 1)),
      maxHeld_(maxHeld) {
  if (const uint8_t* whole = source_.whole()) {
    data_ = whole;
    end_ = size_;
  }
}

InputWindow::InputWindow(Bytes data)
    : own_(std::make_unique<MemorySource>(data)),
      source_(*own_),
      size_(data.size()),
      readSize_(kReadSize),
      maxHeld_(kMaxHeld),
      data_(data.data()),
      end_(data.size()) {}

void InputWindow::makeRoom(uint64_t from, uint64_t to) {
  const uint64_t keep = end_ > from ? end_ - from : 0;
  // Room after what is held: read in place, behind every byte handed out.
  if (buffer_ != nullptr && data_ + (to - begin_) <= buffer_->data() + buffer_->size()) return;
  // What is kept moves to the front of another buffer; the old one lives
  // on while bytes handed out from it are in use.
  // A unit larger than the usual buffer gets one twice its size, so that
  // a large unit is copied a few times as it grows, not once per read.
  const uint64_t usual = std::min(2 * readSize_, maxHeld_);
  const uint64_t need = to - from;
  const uint64_t size = (need <= usual ? usual : std::max(need, std::min(2 * need, maxHeld_))) + kReadSlack;
  std::shared_ptr<Pool> pool = pool_;
  std::shared_ptr<Buffer> next(pool->take(size).release(), [pool](Buffer* b) { pool->give(b); });
  uint8_t* const out = readPlace(next->data(), from);
  if (keep != 0) std::memcpy(out, at(from), keep);
  buffer_ = std::move(next);
  data_ = out;
  begin_ = from;
  end_ = from + keep;
}

bool InputWindow::hold(uint64_t from, uint64_t to) {
  problem_ = nullptr;
  to = std::min(to, size_);
  if (from < begin_) {
    problem_ = "the input was read past that point";
    return false;
  }
  if (to <= end_ || source_.whole() != nullptr) return true;
  if (to - from > maxHeld_) {
    problem_ = "more than 64 MiB would have to be held at once";
    return false;
  }
  // Read ahead by at least a whole step, as far as the most held allows.
  const uint64_t start = std::max(from, end_);
  const uint64_t target = std::min({size_, std::max(to, start + readSize_), from + maxHeld_});
  makeRoom(from, target);
  const int64_t got = source_.readSome(end_, const_cast<uint8_t*>(data_) + (end_ - begin_), target - end_, to - end_);
  if (got < 0) {
    problem_ = "a read of the file failed";
    return false;
  }
  end_ += static_cast<uint64_t>(got);
  // A stream tells its size by ending.
  if (end_ < to) size_ = end_;
  return true;
}

}  // namespace mp4rec
