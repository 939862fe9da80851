/*
 * Converts start-code separated NAL units into length-prefixed ones in a Bitstream.
 * muxWriteNalChain finds a code, takes the next one as the end of the unit, trims zeros and hands
 * the rest to writeUnit; muxNalChainBound gives the room needed without scanning the frame.
 */
#include "engine/nal_chain.h"

#include "bitstream/bs_write.h"
#include "codec/nal_scan.h"

namespace {

constexpr uint32_t kShortCode = 3;
constexpr uint32_t kLengthPrefixSize = 4;

// Where the next 00 00 01 at or after u32From begins, or u32Length.
uint32_t nextShortCode(const uint8_t* pbyData, uint32_t u32Length, uint32_t u32From) {
  return static_cast<uint32_t>(nalNextStartCode(pbyData, u32Length, u32From));
}

int32_t writeUnit(Bitstream* pstBs, const uint8_t* pbyUnit, uint32_t u32Size) {
  int32_t s32Ret = mp4mux_bs_write_be32(pstBs, u32Size); /* NALUnitLength */
  if (s32Ret >= 0) s32Ret = mp4mux_bs_write_bytes(pstBs, pbyUnit, static_cast<int32_t>(u32Size));
  return s32Ret;
}

}  // namespace

extern "C" {

// In the worst case 4-byte pieces grow to 5 each: 8 bytes become 10, within the bound of 14. The
// last term covers a frame without a start code, and the 64-bit sum cannot wrap.
uint64_t muxNalChainBound(uint32_t u32Length) {
  return static_cast<uint64_t>(u32Length) + u32Length / kLengthPrefixSize + kLengthPrefixSize;
}

int64_t muxWriteNalChain(Bitstream* pstBs, const uint8_t* pbyData, uint32_t u32Length) {
  if (u32Length == 0) return 0;
  uint32_t u32Code = u32Length < kShortCode ? u32Length : nextShortCode(pbyData, u32Length, 0);
  // Sent whole: the loop's zero trimming does not apply here.
  if (u32Code == u32Length) {
    const int32_t s32Ret = writeUnit(pstBs, pbyData, u32Length);
    return s32Ret < 0 ? s32Ret : static_cast<int64_t>(u32Length) + kLengthPrefixSize;
  }
  int64_t s64Written = 0;
  while (u32Code < u32Length) {
    const uint32_t u32Start = u32Code + kShortCode;
    u32Code = u32Start < u32Length ? nextShortCode(pbyData, u32Length, u32Start) : u32Length;
    uint32_t u32End = u32Code;
    while (u32End > u32Start && pbyData[u32End - 1] == 0) --u32End;
    if (u32End == u32Start) continue;
    const int32_t s32Ret = writeUnit(pstBs, pbyData + u32Start, u32End - u32Start);
    if (s32Ret < 0) return s32Ret;
    s64Written += kLengthPrefixSize + (u32End - u32Start);
  }
  return s64Written;
}

}  // extern "C"
