#include "codec/nal_scan.h"

#include <cstring>

namespace {

constexpr uint64_t kShortCode = 3;
// A parameter set's start code is taken only where its unit type byte is
// followed by at least one more byte: the scan ends kScanTail bytes early.
constexpr uint32_t kScanTail = 2;
constexpr uint32_t kMinScanLength = 5;

// The search tests a block of kBlock positions at a time with vector
// compares (SSE2, AVX2 or NEON instructions, plain byte code anywhere
// else) and looks at the rare block that passes byte by byte.
constexpr uint64_t kBlock = 128;

inline bool shortCodeAt(const uint8_t* d, uint64_t i) { return d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1; }

// Whether two zero bytes in a row begin at one of the kBlock positions
// from p, as every start code does; p + kBlock must lie within the data.
// Encoded data seldom holds such a pair outside start codes (emulation
// prevention breaks up 00 00 0x for x up to 3). Vectors stay inside the
// function: passing them by value would depend on the vector ABI.
using Lanes16 = uint8_t __attribute__((vector_size(16)));
using Lanes32 = uint8_t __attribute__((vector_size(32)));

template <typename Lanes>
__attribute__((always_inline)) inline bool zeroPairIn(const uint8_t* p) {
  constexpr uint64_t kLanes = sizeof(Lanes);
  const Lanes zero{};
  Lanes any = zero;
  for (uint64_t k = 0; k < kBlock; k += kLanes) {
    Lanes a, b;
    std::memcpy(&a, p + k, kLanes);
    std::memcpy(&b, p + k + 1, kLanes);
    any |= reinterpret_cast<Lanes>((a == zero) & (b == zero));
  }
  uint64_t words[kLanes / sizeof(uint64_t)];
  std::memcpy(words, &any, sizeof(words));
  uint64_t u64Any = 0;
  for (uint64_t w : words) u64Any |= w;
  return u64Any != 0;
}

template <typename Lanes>
__attribute__((always_inline)) inline uint64_t findShortCode(const uint8_t* pbyData, uint64_t u64Length,
                                                             uint64_t u64From) {
  if (u64Length < kShortCode || u64From > u64Length - kShortCode) return u64Length;
  const uint64_t u64Last = u64Length - kShortCode;  // last position a start code can begin at
  uint64_t i = u64From;
  // kBlock + 1 bytes are loaded from i: the block ends before u64Last.
  while (u64Last - i >= kBlock) {
    if (!zeroPairIn<Lanes>(pbyData + i)) {
      i += kBlock;
      continue;
    }
    for (const uint64_t u64End = i + kBlock; i < u64End; ++i) {
      if (shortCodeAt(pbyData, i)) return i;
    }
  }
  for (; i <= u64Last; ++i) {
    if (shortCodeAt(pbyData, i)) return i;
  }
  return u64Length;
}

uint64_t nextShortCode16(const uint8_t* pbyData, uint64_t u64Length, uint64_t u64From) {
  return findShortCode<Lanes16>(pbyData, u64Length, u64From);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define NAL_SCAN_AVX2 1
// Twice as many positions per instruction where the processor has AVX2.
__attribute__((target("avx2"))) uint64_t nextShortCode32(const uint8_t* pbyData, uint64_t u64Length, uint64_t u64From) {
  return findShortCode<Lanes32>(pbyData, u64Length, u64From);
}
#endif

uint32_t unitType(NalCodec eCodec, uint8_t byHeader) {
  return eCodec == NAL_CODEC_HEVC ? (byHeader >> 1) & 0x3Fu : byHeader & 0x1Fu;
}

}  // namespace

extern "C" {

uint64_t nalNextStartCode(const uint8_t* pbyData, uint64_t u64Length, uint64_t u64From) {
#ifdef NAL_SCAN_AVX2
  static const bool bAvx2 = __builtin_cpu_supports("avx2") != 0;
  if (bAvx2) return nextShortCode32(pbyData, u64Length, u64From);
#endif
  return nextShortCode16(pbyData, u64Length, u64From);
}

// The earliest start code is the one whose 01 comes first: the long form
// when a third zero precedes it, else the short form.
int32_t nalFindStartCode(const uint8_t* pbyData, uint32_t u32Length, uint32_t* pu32Pos, uint32_t* pu32CodeLen) {
  if (pbyData == nullptr || u32Length < kShortCode) return 0;
  const uint64_t u64Code = nalNextStartCode(pbyData, u32Length, 0);
  if (u64Code == u32Length) return 0;
  const uint32_t u32Code = static_cast<uint32_t>(u64Code);
  const bool bLong = u32Code > 0 && pbyData[u32Code - 1] == 0;
  *pu32Pos = bLong ? u32Code - 1 : u32Code;
  *pu32CodeLen = bLong ? kShortCode + 1 : kShortCode;
  return 1;
}

int32_t nalIsAnnexb(const uint8_t* pbyData, uint32_t u32Length) {
  if (pbyData == nullptr || u32Length < kShortCode) {
    return 0;
  }
  if (shortCodeAt(pbyData, 0)) {
    return 1;
  }
  return u32Length >= 4 && pbyData[0] == 0 && shortCodeAt(pbyData, 1) ? 1 : 0;
}

int32_t nalFindUnit(const uint8_t* pbyData, uint32_t u32Length, NalCodec eCodec, uint32_t u32Type,
                    NalUnitSpan* pstSpan) {
  if (pbyData == nullptr || pstSpan == nullptr || u32Length < kMinScanLength) {
    return 0;
  }
  bool bFound = false;
  uint32_t u32Start = 0;
  const uint64_t u64ScanEnd = u32Length - kScanTail;
  for (uint64_t u64Code = nalNextStartCode(pbyData, u64ScanEnd, 0); u64Code < u64ScanEnd;
       u64Code = nalNextStartCode(pbyData, u64ScanEnd, u64Code + 1)) {
    const uint32_t p = static_cast<uint32_t>(u64Code);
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

uint32_t nalStartCodeSize(const uint8_t* pbyUnit) { return shortCodeAt(pbyUnit, 0) ? 3 : 4; }

}  // extern "C"
