#include "component/mux_decode_time.h"

#include <algorithm>

namespace {

constexpr uint32_t kCapacity = kMuxMaxReorderDepth + 1;
constexpr int64_t kMinStep = 1;

/* Puts a time into the descending list of the largest ones; returns how many
 * kept times are larger, that is how many earlier pictures it precedes in
 * presentation order (as far as the list reaches). */
uint32_t keepLatest(DecodeTimeState* pstState, int64_t s64Time) {
  int64_t* const pBegin = pstState->as64Latest;
  int64_t* const pEnd = pBegin + pstState->u32Kept;
  int64_t* const pAt = std::upper_bound(pBegin, pEnd, s64Time, [](int64_t a, int64_t b) { return a > b; });
  const auto u32Ahead = static_cast<uint32_t>(pAt - pBegin);
  if (u32Ahead >= kCapacity) return u32Ahead;
  std::copy_backward(pAt, std::min(pEnd, pBegin + kCapacity - 1), std::min(pEnd + 1, pBegin + kCapacity));
  *pAt = s64Time;
  pstState->u32Kept = std::min(pstState->u32Kept + 1, kCapacity);
  return u32Ahead;
}

/* A sync picture presented no later than what was decoded already starts the
 * times over: it follows the latest presentation by one picture spacing. */
void restartIfBack(DecodeTimeState* pstState, int64_t* ps64Present, uint8_t bSync) {
  if (pstState->bStarted == 0 || bSync == 0 || *ps64Present > pstState->s64LastDecode) return;
  const int64_t s64Step = pstState->s64Spacing > 0 ? pstState->s64Spacing : kMinStep;
  const int64_t s64Target = pstState->s64MaxPresent + s64Step;
  pstState->s64Shift += s64Target - *ps64Present;
  *ps64Present = s64Target;
}

}  // namespace

void SF_DecodeTimeReset(DecodeTimeState* pstState, uint32_t u32Depth) {
  *pstState = DecodeTimeState{};
  pstState->u32Depth = std::min(u32Depth, kMuxMaxReorderDepth);
}

DecodeTime SF_DecodeTimeNext(DecodeTimeState* pstState, int64_t s64Present, uint8_t bSync) {
  int64_t s64Time = s64Present + pstState->s64Shift;
  restartIfBack(pstState, &s64Time, bSync);
  const uint32_t u32Ahead = keepLatest(pstState, s64Time);
  if (u32Ahead > pstState->u32Depth) pstState->u32Depth = std::min(u32Ahead, kMuxMaxReorderDepth);
  const int64_t s64Latest = pstState->as64Latest[std::min(pstState->u32Depth, pstState->u32Kept - 1)];
  DecodeTime stOut{s64Latest, s64Time};
  if (pstState->bStarted != 0) stOut.s64Decode = std::max(pstState->s64LastDecode + kMinStep, s64Latest);
  if (stOut.s64Present < stOut.s64Decode) stOut.s64Present = stOut.s64Decode;
  if (pstState->bStarted != 0 && stOut.s64Present != pstState->s64LastPresent) {
    const int64_t s64Step = stOut.s64Present > pstState->s64LastPresent ? stOut.s64Present - pstState->s64LastPresent
                                                                        : pstState->s64LastPresent - stOut.s64Present;
    if (pstState->s64Spacing == 0 || s64Step < pstState->s64Spacing) pstState->s64Spacing = s64Step;
  }
  pstState->s64MaxPresent =
      pstState->bStarted != 0 ? std::max(pstState->s64MaxPresent, stOut.s64Present) : stOut.s64Present;
  pstState->s64LastPresent = stOut.s64Present;
  pstState->s64LastDecode = stOut.s64Decode;
  pstState->bStarted = 1;
  return stOut;
}
