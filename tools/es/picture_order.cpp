/*
 * Turns slice header fields into order counts, and order counts into presentation indexes. Both
 * order classes must see the pictures in decoding order, as each call to next() updates the state
 * that the following one measures wraps against. An H.264 picture takes one of three derivations
 * by sps.pocType, two of which build on the frame number offset worked out first.
 * PresentationIndex then scales the distance from the sequence's first picture by a fixed step,
 * which must not be zero.
 */
#include "es/picture_order.h"

#include <algorithm>
#include <numeric>

namespace mp4rec {

namespace {

namespace hevc {
constexpr uint32_t kRadlN = 6;
constexpr uint32_t kRaslR = 9;
constexpr uint32_t kLastSubLayerType = 14;  // 0..14 even: sub-layer non-reference pictures
constexpr uint32_t kBlaFirst = 16;
constexpr uint32_t kIdrLast = 20;
constexpr uint32_t kIrapLast = 23;
}  // namespace hevc

// Order count MSB from an LSB and the previous picture's MSB and LSB: the
// LSB wrapped when it moved by half its range or more.
int64_t pocMsb(uint32_t lsb, uint32_t prevLsb, int64_t prevMsb, uint32_t maxLsb) {
  // With maxLsb 16, an LSB going from 14 to 2 drops by 12, at least 8, so the MSB rises by 16 and
  // the count goes from 14 to 18.
  if (lsb < prevLsb && prevLsb - lsb >= maxLsb / 2) return prevMsb + maxLsb;
  if (lsb > prevLsb && lsb - prevLsb > maxLsb / 2) return prevMsb - maxLsb;
  return prevMsb;
}

int64_t floorDiv(int64_t a, int64_t b) {
  // Division truncates toward zero, so -3 / 2 gives -1; the correction makes it -2.
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

int32_t pictureCount(const AvcSliceOrder& order, int64_t top, int64_t bottom) {
  if (!order.field) return static_cast<int32_t>(std::min(top, bottom));
  return static_cast<int32_t>(order.bottomField ? bottom : top);
}

}  // namespace

int32_t AvcPictureOrder::next(const AvcSps& sps, const AvcPictureFields& pic) {
  const AvcSliceOrder& order = pic.order;
  // frameNum is expected to grow until it wraps, so a smaller value than the last adds one full
  // range: with log2MaxFrameNum 4, 15 followed by 0 adds 16.
  int64_t frameNumOffset = prevFrameNumOffset_;
  if (pic.idr)
    frameNumOffset = 0;
  else if (prevFrameNum_ > order.frameNum)
    frameNumOffset += int64_t{1} << sps.log2MaxFrameNum;
  int32_t poc = 0;
  switch (sps.pocType) {
    case 0: poc = pocType0(sps, pic); break;
    case 1: poc = pocType1(sps, pic, frameNumOffset); break;
    default: poc = pocType2(pic, frameNumOffset); break;
  }
  prevFrameNumOffset_ = frameNumOffset;
  prevFrameNum_ = order.frameNum;
  return poc;
}

int32_t AvcPictureOrder::pocType0(const AvcSps& sps, const AvcPictureFields& pic) {
  if (pic.idr) {
    prevPocMsb_ = 0;
    prevPocLsb_ = 0;
  }
  const uint32_t maxLsb = 1u << sps.log2MaxPocLsb;
  const uint32_t lsb = pic.order.pocLsb;
  const int64_t msb = pocMsb(lsb, prevPocLsb_, prevPocMsb_, maxLsb);
  const int64_t top = msb + lsb;
  const int64_t bottom = pic.order.field ? top : top + pic.order.deltaPocBottom;
  // A picture with nalRefIdc 0 leaves the state alone, so the next LSB is compared with that of
  // the last reference picture.
  if (pic.nalRefIdc != 0) {
    prevPocMsb_ = msb;
    prevPocLsb_ = lsb;
  }
  return pictureCount(pic.order, top, bottom);
}

int32_t AvcPictureOrder::pocType1(const AvcSps& sps, const AvcPictureFields& pic, int64_t frameNumOffset) {
  const std::vector<int32_t>& offsets = sps.offsetForRefFrame;
  const auto cycleLength = static_cast<int64_t>(offsets.size());
  int64_t absFrameNum = cycleLength != 0 ? frameNumOffset + pic.order.frameNum : 0;
  if (pic.nalRefIdc == 0 && absFrameNum > 0) --absFrameNum;
  int64_t expected = 0;
  // Sums whole cycles, then the offsets up to and including this frame's place. With offsets 2 and
  // 4 and absFrameNum 5, two cycles give 12 and the first offset makes it 14.
  if (absFrameNum > 0) {
    const int64_t cycles = (absFrameNum - 1) / cycleLength;
    const int64_t inCycle = (absFrameNum - 1) % cycleLength;
    const int64_t perCycle = std::accumulate(offsets.begin(), offsets.end(), int64_t{0});
    expected = cycles * perCycle + std::accumulate(offsets.begin(), offsets.begin() + inCycle + 1, int64_t{0});
  }
  if (pic.nalRefIdc == 0) expected += sps.offsetForNonRefPic;
  const int64_t top = expected + pic.order.deltaPoc[0];
  // A bottom field alone carries its own delta in the first slot.
  const int64_t bottom = pic.order.field ? expected + sps.offsetForTopToBottomField + pic.order.deltaPoc[0]
                                         : top + sps.offsetForTopToBottomField + pic.order.deltaPoc[1];
  return pictureCount(pic.order, top, bottom);
}

int32_t AvcPictureOrder::pocType2(const AvcPictureFields& pic, int64_t frameNumOffset) {
  if (pic.idr) return 0;
  const int64_t twice = 2 * (frameNumOffset + pic.order.frameNum);
  // Decoding order is output order here. Doubling leaves an odd number free for non-reference
  // pictures: a sum of 3 gives 5 for one and 6 for a reference picture.
  return static_cast<int32_t>(pic.nalRefIdc == 0 ? twice - 1 : twice);
}

int32_t HevcPictureOrder::next(uint32_t nalType, uint32_t temporalId, uint32_t lsb, uint32_t log2MaxPocLsb) {
  const bool irap = nalType >= hevc::kBlaFirst && nalType <= hevc::kIrapLast;
  // Types 16 to 20 restart the count wherever they occur, 21 to 23 only as the first picture. The
  // MSB is then 0, but the LSB still counts.
  const bool restarts = (nalType >= hevc::kBlaFirst && nalType <= hevc::kIdrLast) || (irap && !started_);
  const uint32_t maxLsb = 1u << log2MaxPocLsb;
  int64_t msb = 0;
  if (!restarts) {
    // Masking also splits a negative count correctly: -3 with maxLsb 16 gives LSB 13 and MSB -16.
    const auto prevLsb = static_cast<uint32_t>(prevTid0Poc_) & (maxLsb - 1);
    msb = pocMsb(lsb, prevLsb, prevTid0Poc_ - static_cast<int64_t>(prevLsb), maxLsb);
  }
  const auto poc = static_cast<int32_t>(msb + lsb);
  started_ = true;
  const bool leading = nalType >= hevc::kRadlN && nalType <= hevc::kRaslR;
  const bool subLayerNonRef = nalType <= hevc::kLastSubLayerType && nalType % 2 == 0;
  if (temporalId == 0 && !leading && !subLayerNonRef) prevTid0Poc_ = poc;
  return poc;
}

uint64_t PresentationIndex::next(int32_t poc, bool reset, uint64_t firstIndex) {
  if (!started_) {
    started_ = true;
    baseIndex_ = static_cast<int64_t>(firstIndex);
    basePoc_ = poc;
    latest_ = baseIndex_;
  } else if (reset) {
    // latest_ is the highest index given, not the last one, so a new sequence cannot land on an
    // index already used by reordered pictures.
    baseIndex_ = latest_ + 1;
    basePoc_ = poc;
  }
  // Rounding down keeps pictures before the base apart from it: with step 2 and base count 0,
  // count -1 falls one index before the base, not on it.
  const int64_t index = baseIndex_ + floorDiv(int64_t{poc} - basePoc_, step_);
  latest_ = std::max(latest_, index);
  return static_cast<uint64_t>(std::max<int64_t>(index, 0));
}

}  // namespace mp4rec
