#include "codec/nal_scan.h"

namespace {

// The unit type byte follows the three start-code bytes; the scan stops
// early enough that it always lies inside the data.
constexpr uint32_t kScanTail = 5;
constexpr uint32_t kMinScanLength = 5;

bool isStartCode(const uint8_t* pbyData, uint32_t u32Pos) {
  return pbyData[u32Pos] == 0 && pbyData[u32Pos + 1] == 0 && pbyData[u32Pos + 2] == 1;
}

uint32_t unitType(NalCodec eCodec, uint8_t byHeader) {
  return eCodec == NAL_CODEC_HEVC ? (byHeader >> 1) & 0x3Fu : byHeader & 0x1Fu;
}

}  // namespace

extern "C" {

int32_t nalIsAnnexb(const uint8_t* pbyData, uint32_t u32Length) {
  if (pbyData == nullptr || u32Length < 3) {
    return 0;
  }
  if (isStartCode(pbyData, 0)) {
    return 1;
  }
  return u32Length >= 4 && pbyData[0] == 0 && isStartCode(pbyData, 1) ? 1 : 0;
}

int32_t nalFindUnit(const uint8_t* pbyData, uint32_t u32Length, NalCodec eCodec, uint32_t u32Type,
                    NalUnitSpan* pstSpan) {
  if (pbyData == nullptr || pstSpan == nullptr || u32Length < kMinScanLength) {
    return 0;
  }
  bool bFound = false;
  uint32_t u32Start = 0;
  for (uint32_t p = 0; p + kScanTail <= u32Length; ++p) {
    if (!isStartCode(pbyData, p)) {
      continue;
    }
    // A zero byte right before 00 00 01 belongs to a four-byte start code.
    const uint32_t b = (p > 0 && pbyData[p - 1] == 0) ? p - 1 : p;
    if (unitType(eCodec, pbyData[p + 3]) == u32Type) {
      u32Start = b;
      bFound = true;
    } else if (bFound && b > u32Start) {
      pstSpan->u32Start = u32Start;
      pstSpan->u32Length = b - u32Start;
      return 1;
    }
  }
  if (!bFound) {
    return 0;
  }
  pstSpan->u32Start = u32Start;
  pstSpan->u32Length = u32Length - u32Start;
  return 1;
}

uint32_t nalStartCodeSize(const uint8_t* pbyUnit) {
  return (pbyUnit[0] == 0 && pbyUnit[1] == 0 && pbyUnit[2] == 1) ? 3 : 4;
}

}  // extern "C"
