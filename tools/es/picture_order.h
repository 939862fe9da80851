// Picture order count (the presentation order of a coded picture) from the
// slice header fields, as an H.264 or H.265 decoder derives it, and the
// presentation index of each picture in a stream of coded video sequences.
#pragma once

#include <cstdint>
#include <optional>

#include "es/h26x_syntax.h"

namespace mp4rec {

// One H.264 picture as its first slice header gives it.
struct AvcPictureFields {
  bool idr = false;
  uint32_t nalRefIdc = 0;
  AvcSliceOrder order;
};

// H.264 picture order count of frames and fields, for pic_order_cnt_type
// 0, 1 and 2, kept across pictures in decoding order. A picture that ends
// with a memory_management_control_operation 5 is not recognised (its
// slice header is not read that far); encoders for recorders do not use it.
class AvcPictureOrder {
 public:
  // The picture's order count: the smaller of its fields' counts for a
  // frame, its own for a field.
  int32_t next(const AvcSps& sps, const AvcPictureFields& pic);

 private:
  int32_t pocType0(const AvcSps& sps, const AvcPictureFields& pic);
  int32_t pocType1(const AvcSps& sps, const AvcPictureFields& pic, int64_t frameNumOffset);
  int32_t pocType2(const AvcPictureFields& pic, int64_t frameNumOffset);

  int64_t prevPocMsb_ = 0;
  uint32_t prevPocLsb_ = 0;
  int64_t prevFrameNumOffset_ = 0;
  uint32_t prevFrameNum_ = 0;
};

// H.265 PicOrderCntVal, with the MSB carried from the previous picture of
// temporal layer 0 that is no leading or sub-layer non-reference picture.
class HevcPictureOrder {
 public:
  // nalType and temporalId from the NAL unit header; lsb as the slice header
  // carries it (0 for IDR pictures). An IRAP picture that starts the
  // stream, and every IDR or BLA picture, starts the count afresh.
  int32_t next(uint32_t nalType, uint32_t temporalId, uint32_t lsb, uint32_t log2MaxPocLsb);

 private:
  bool started_ = false;
  int32_t prevTid0Poc_ = 0;
};

// Presentation index of each picture, counted over the whole stream: within
// a coded video sequence it follows the order count, the step between
// consecutive pictures being 2 for H.264 frames and 1 for H.265; a new
// sequence (at a picture that resets the count) continues after the latest
// index so far. A stream that does not reorder gets its decoding order.
class PresentationIndex {
 public:
  explicit PresentationIndex(uint32_t pocStep) : step_(pocStep) {}
  // firstIndex is the stream index of the first picture given.
  uint64_t next(int32_t poc, bool reset, uint64_t firstIndex);

 private:
  uint32_t step_;
  bool started_ = false;
  int64_t basePoc_ = 0;
  int64_t baseIndex_ = 0;
  int64_t latest_ = 0;
};

}  // namespace mp4rec
