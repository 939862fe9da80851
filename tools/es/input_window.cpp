#include "es/input_window.h"

#include <algorithm>
#include <cstring>

namespace mp4rec {

namespace {

// The kernel copies a read several times faster when the buffer has the
// file offset's alignment within a cache line.
constexpr uint64_t kCopyAlign = 64;

}  // namespace

InputWindow::InputWindow(const ByteSource& source, uint64_t readSize, uint64_t maxHeld)
    : source_(source), size_(source.size()), readSize_(std::max<uint64_t>(readSize, 1)), maxHeld_(maxHeld)
{
    if (const uint8_t* whole = source_.whole()) {
        data_ = whole;
        end_ = size_;
    }
}

InputWindow::InputWindow(Bytes data)
    : own_(std::make_unique<MemorySource>(data)), source_(*own_), size_(data.size()), readSize_(kReadSize),
      maxHeld_(kMaxHeld), data_(data.data()), end_(data.size())
{
}

void InputWindow::makeRoom(uint64_t from, uint64_t to)
{
    const uint64_t keep = end_ > from ? end_ - from : 0;
    const uint64_t pad = from % kCopyAlign;
    uint8_t* const base = buffer_.data() + (kCopyAlign - reinterpret_cast<uintptr_t>(buffer_.data()) % kCopyAlign) %
                                               kCopyAlign;
    const uint64_t usable = buffer_.size() > kCopyAlign ? buffer_.size() - kCopyAlign : 0;
    // Room after what is held: read in place.
    if (data_ != nullptr && from >= begin_ && static_cast<uint64_t>(data_ - base) + (to - begin_) <= usable)
        return;
    if (pad + (to - from) <= usable) {
        if (keep != 0)
            std::memmove(base + pad, at(from), keep);
    } else {
        const uint64_t need = pad + (to - from);
        std::vector<uint8_t> grown(std::max(need, std::min(usable * 2, maxHeld_ + kCopyAlign)) + kCopyAlign);
        uint8_t* const grownBase =
            grown.data() + (kCopyAlign - reinterpret_cast<uintptr_t>(grown.data()) % kCopyAlign) % kCopyAlign;
        if (keep != 0)
            std::memcpy(grownBase + pad, at(from), keep);
        buffer_.swap(grown);
        data_ = grownBase + pad;
        begin_ = from;
        end_ = from + keep;
        return;
    }
    data_ = base + pad;
    begin_ = from;
    end_ = from + keep;
}

bool InputWindow::hold(uint64_t from, uint64_t to)
{
    problem_ = nullptr;
    to = std::min(to, size_);
    if (from < begin_) {
        problem_ = "the input was read past that point";
        return false;
    }
    if (to <= end_ || own_ != nullptr || source_.whole() != nullptr)
        return true;
    if (to - from > maxHeld_) {
        problem_ = "more than 64 MiB would have to be held at once";
        return false;
    }
    // Read ahead by at least a whole step, as far as the most held allows.
    const uint64_t start = std::max(from, end_);
    const uint64_t target = std::min({size_, std::max(to, start + readSize_), from + maxHeld_});
    makeRoom(from, target);
    if (!source_.read(end_, const_cast<uint8_t*>(data_) + (end_ - begin_), target - end_)) {
        problem_ = "a read of the file failed";
        return false;
    }
    end_ = target;
    return true;
}

}  // namespace mp4rec
