// Annex B start-code search and NAL unit scanning.
#pragma once

#include <cstdint>

#include <memory>

#include "codec/nal_scan.h"

#include "es/es_types.h"
#include "es/input_window.h"

namespace mp4rec {

// Position of the first 00 00 01 at or after from, or data.size() if none:
// the library's scanner over a span.
inline uint64_t findStartCode(Bytes data, uint64_t from) { return nalNextStartCode(data.data(), data.size(), from); }

// One NAL unit of an Annex B stream, as absolute offsets.
struct NalUnit {
  uint64_t start = 0;    // first byte of its start code (with a leading zero_byte)
  uint64_t payload = 0;  // first byte of the NAL unit header
  uint64_t end = 0;      // one past the last byte, trailing zero bytes excluded
};

// Walks the NAL units of a stream one at a time, through a window that
// holds the unit handed out last (and whatever the caller asks to keep).
class NalScanner {
 public:
  static constexpr uint64_t kKeepNothing = UINT64_MAX;
  static constexpr uint64_t kNone = UINT64_MAX;

  explicit NalScanner(InputWindow& window);
  // Over bytes in memory, with a window of its own.
  explicit NalScanner(Bytes data);

  // False at the end of the stream, or where the input could not be read
  // (problem() then says why). The bytes of the unit, and those from
  // keepFrom on, are held in window() until the next call.
  bool next(NalUnit& nal, uint64_t keepFrom = kKeepNothing);
  // Where the bytes before the first start code stop being zero (garbage
  // at the head of the stream), or kNone when they are clean.
  uint64_t leadingGarbage() const { return garbage_; }
  // Whether the stream holds no start code at all.
  bool noStartCode() const { return noStartCode_; }
  const char* problem() const { return problem_; }
  uint64_t problemOffset() const { return problemOffset_; }
  const InputWindow& window() const { return window_; }

 private:
  // The first 00 00 01 at or after from, or size() if none (or on a
  // failed read); bytes from keep on stay held.
  uint64_t find(uint64_t from, uint64_t keep);
  void findFirst();

  std::unique_ptr<InputWindow> own_;
  InputWindow& window_;
  uint64_t code_ = 0;      // next 00 00 01 to hand out
  bool codeLong_ = false;  // a zero byte before it
  uint64_t garbage_ = 0;
  bool noStartCode_ = false;
  const char* problem_ = nullptr;
  uint64_t problemOffset_ = 0;
};

}  // namespace mp4rec
