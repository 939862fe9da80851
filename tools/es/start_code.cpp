#include "es/start_code.h"

#include <algorithm>

namespace mp4rec {

namespace {

constexpr uint64_t kCodeSize = 3;

}  // namespace

NalScanner::NalScanner(InputWindow& window) : window_(window) { findFirst(); }

NalScanner::NalScanner(Bytes data) : own_(std::make_unique<InputWindow>(data)), window_(*own_) { findFirst(); }

uint64_t NalScanner::find(uint64_t from, uint64_t keep) {
  // Without a start code up to the end, the unit runs to the end of the
  // stream, so all of it is held before that answer is given. A stream's
  // size is known once its end has been read.
  for (;;) {
    const uint64_t n = window_.size();
    const uint64_t begin = window_.begin();
    const uint64_t end = window_.end();
    if (from >= begin && from < end) {
      const uint64_t code = begin + findStartCode(window_.from(begin), from - begin);
      if (code < end) return code;
    }
    if (end >= n) return n;
    // A start code may straddle the end of what is held; the byte
    // before the search start tells whether a code there is long.
    const uint64_t resume = std::max(from, end >= kCodeSize - 1 ? end - (kCodeSize - 1) : 0);
    const uint64_t need = std::min(keep, resume > 0 ? resume - 1 : 0);
    if (!window_.hold(need, end + 1)) {
      problem_ = window_.problem();
      problemOffset_ = end;
      return window_.size();
    }
    from = resume;
  }
}

// Only whether the bytes before the first start code are zero matters, so
// the search keeps nothing behind it and looks at each byte once.
void NalScanner::findFirst() {
  garbage_ = kNone;
  code_ = kNone;
  uint64_t from = 0;     // no start code begins before this
  uint64_t checked = 0;  // bytes before this were looked at for garbage
  if (!window_.hold(0, 1)) {
    problem_ = window_.problem();
    return;
  }
  for (;;) {
    const uint64_t begin = window_.begin();
    const uint64_t end = window_.end();
    const uint64_t code = begin + findStartCode(window_.from(begin), from - begin);
    for (const uint64_t stop = std::min(code, end); checked < stop && garbage_ == kNone; ++checked) {
      if (window_[checked] != 0) garbage_ = checked;
    }
    checked = std::max(checked, std::min(code, end));
    if (code < end) {
      code_ = code;
      codeLong_ = code > begin && window_[code - 1] == 0;
      return;
    }
    if (end >= window_.size()) {
      noStartCode_ = true;
      return;
    }
    // A start code may straddle the end of what is held.
    from = std::max(from, end >= kCodeSize - 1 ? end - (kCodeSize - 1) : 0);
    if (!window_.hold(from > 0 ? from - 1 : 0, end + 1)) {
      problem_ = window_.problem();
      problemOffset_ = end;
      return;
    }
  }
}

bool NalScanner::next(NalUnit& nal, uint64_t keepFrom) {
  if (problem_ != nullptr || code_ >= window_.size()) return false;
  nal.start = codeLong_ ? code_ - 1 : code_;
  nal.payload = code_ + kCodeSize;
  const uint64_t following = find(nal.payload, std::min(keepFrom, nal.start));
  if (problem_ != nullptr) return false;
  uint64_t end = following;
  while (end > nal.payload && window_[end - 1] == 0) --end;
  nal.end = end;
  code_ = following;
  codeLong_ = following < window_.size() && window_[following - 1] == 0;
  return true;
}

}  // namespace mp4rec
