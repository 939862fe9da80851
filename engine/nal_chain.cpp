#include "engine/nal_chain.h"

#include <cstring>

#include "bitstream/bs_write.h"

namespace {

constexpr uint32_t kShortCode = 3;
constexpr uint32_t kLengthPrefixSize = 4;

// The search tests a block of kBlock positions at a time with vector
// compares (SSE2, AVX2 or NEON instructions, plain byte code anywhere
// else) and looks at the rare block that passes byte by byte.
constexpr uint32_t kBlock = 128;

inline bool shortCodeAt(const uint8_t* d, uint32_t i) { return d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1; }

// Whether two zero bytes in a row begin at one of the kBlock positions
// from p, as every start code does; p + kBlock must lie within the data.
// Encoded data seldom holds such a pair outside start codes (emulation
// prevention breaks up 00 00 0x for x up to 3). Vectors stay inside the
// function: passing them by value would depend on the vector ABI.
using Lanes16 = uint8_t __attribute__((vector_size(16)));
using Lanes32 = uint8_t __attribute__((vector_size(32)));

template <typename Lanes>
__attribute__((always_inline)) inline bool zeroPairIn(const uint8_t* p) {
  constexpr uint32_t kLanes = sizeof(Lanes);
  const Lanes zero{};
  Lanes any = zero;
  for (uint32_t k = 0; k < kBlock; k += kLanes) {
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

// Where the first 00 00 01 at or after u32From begins, or u32Length.
template <typename Lanes>
__attribute__((always_inline)) inline uint32_t findShortCode(const uint8_t* pbyData, uint32_t u32Length,
                                                             uint32_t u32From) {
  if (u32Length < kShortCode || u32From > u32Length - kShortCode) return u32Length;
  const uint32_t u32Last = u32Length - kShortCode;  // last position a start code can begin at
  uint32_t i = u32From;
  // kBlock + 1 bytes are loaded from i: the block ends before u32Last.
  while (u32Last - i >= kBlock) {
    if (!zeroPairIn<Lanes>(pbyData + i)) {
      i += kBlock;
      continue;
    }
    for (const uint32_t u32End = i + kBlock; i < u32End; ++i) {
      if (shortCodeAt(pbyData, i)) return i;
    }
  }
  for (; i <= u32Last; ++i) {
    if (shortCodeAt(pbyData, i)) return i;
  }
  return u32Length;
}

uint32_t nextShortCode16(const uint8_t* pbyData, uint32_t u32Length, uint32_t u32From) {
  return findShortCode<Lanes16>(pbyData, u32Length, u32From);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define MUX_SCAN_AVX2 1
// Twice as many positions per instruction where the processor has AVX2.
__attribute__((target("avx2"))) uint32_t nextShortCode32(const uint8_t* pbyData, uint32_t u32Length, uint32_t u32From) {
  return findShortCode<Lanes32>(pbyData, u32Length, u32From);
}
#endif

uint32_t nextShortCode(const uint8_t* pbyData, uint32_t u32Length, uint32_t u32From) {
#ifdef MUX_SCAN_AVX2
  static const bool bAvx2 = __builtin_cpu_supports("avx2") != 0;
  if (bAvx2) return nextShortCode32(pbyData, u32Length, u32From);
#endif
  return nextShortCode16(pbyData, u32Length, u32From);
}

int32_t writeUnit(Bitstream* pstBs, const uint8_t* pbyUnit, uint32_t u32Size) {
  int32_t s32Ret = mp4mux_bs_write_be32(pstBs, u32Size); /* NALUnitLength */
  if (s32Ret >= 0) s32Ret = mp4mux_bs_write_bytes(pstBs, pbyUnit, static_cast<int32_t>(u32Size));
  return s32Ret;
}

}  // namespace

extern "C" {

// The earliest start code is the one whose 01 comes first: the long form
// when a third zero precedes it, else the short form.
int32_t muxFindStartCode(const uint8_t* pbyData, uint32_t u32Length, uint32_t* pu32Pos, uint32_t* pu32CodeLen) {
  if (pbyData == nullptr || u32Length < kShortCode) return 0;
  const uint32_t u32Code = nextShortCode(pbyData, u32Length, 0);
  if (u32Code == u32Length) return 0;
  const bool bLong = u32Code > 0 && pbyData[u32Code - 1] == 0;
  *pu32Pos = bLong ? u32Code - 1 : u32Code;
  *pu32CodeLen = bLong ? kShortCode + 1 : kShortCode;
  return 1;
}

uint64_t muxNalChainBound(uint32_t u32Length) {
  return static_cast<uint64_t>(u32Length) + u32Length / kLengthPrefixSize + kLengthPrefixSize;
}

int64_t muxWriteNalChain(Bitstream* pstBs, const uint8_t* pbyData, uint32_t u32Length) {
  if (u32Length == 0) return 0;
  uint32_t u32Code = u32Length < kShortCode ? u32Length : nextShortCode(pbyData, u32Length, 0);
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
