#include "bitstream/bit_reader.h"

#include <algorithm>
#include <cstring>

namespace {

/* Longest zero prefix the Exp-Golomb scan looks at after the first bit. */
constexpr uint32_t kUeMaxScan = 30;

size_t bufferLen(const Bitstream* pstBs) {
  if (pstBs->pbyBuf == nullptr || pstBs->pbyEnd <= pstBs->pbyBuf) return 0;
  return static_cast<size_t>(pstBs->pbyEnd - pstBs->pbyBuf);
}

/* The five bytes from the one holding bit u32BitPos, big-endian, at the top
 * of a 64-bit word: enough for any read of up to 32 bits at any bit offset.
 * Bytes at or past pbyEnd count as zero, so truncated data never reads
 * foreign memory. */
uint64_t bytesAt(const Bitstream* pstBs, uint32_t u32BitPos) {
  constexpr size_t kFetch = 5;
  size_t len = bufferLen(pstBs);
  size_t index = u32BitPos / 8;
  if (index < len && len - index >= kFetch) {
    /* The common case, wholly inside the buffer: no zero fill needed. */
    const uint8_t* p = pstBs->pbyBuf + index;
    return (uint64_t{p[0]} << 56) | (uint64_t{p[1]} << 48) | (uint64_t{p[2]} << 40) | (uint64_t{p[3]} << 32) |
           (uint64_t{p[4]} << 24);
  }
  uint8_t aby[kFetch] = {};
  if (index < len) {
    std::memcpy(aby, pstBs->pbyBuf + index, std::min(kFetch, len - index));
  }
  uint64_t u64Word = 0;
  for (uint8_t u8Byte : aby) u64Word = (u64Word << 8) | u8Byte;
  return u64Word << (64 - 8 * kFetch);
}

uint32_t peekBits(const Bitstream* pstBs, uint32_t u32BitPos, uint32_t u32Bits) {
  uint64_t u64Word = bytesAt(pstBs, u32BitPos) << (u32BitPos % 8);
  if (u32Bits == 0 || u32Bits > 32) {
    /* Not valid counts; they give the shifted 32-bit word as it stands. */
    return static_cast<uint32_t>(u64Word >> 32) >> ((32 - u32Bits) % 32);
  }
  /* Exact also where the bits reach into a fifth byte (n + offset > 32). */
  return static_cast<uint32_t>(u64Word >> (64 - u32Bits));
}

uint32_t peekBit(const Bitstream* pstBs, uint32_t u32BitPos) { return peekBits(pstBs, u32BitPos, 1); }

}  // namespace

extern "C" {

void mp4mux_bs_init(Bitstream* pstBs, uint8_t* pbyBuf, uint32_t u32SizeInBits) {
  if (pstBs == nullptr) return;
  pstBs->pbyBuf = pbyBuf;
  pstBs->pbyEnd = pbyBuf != nullptr ? pbyBuf + (u32SizeInBits + 7) / 8 : nullptr;
  pstBs->u32BitPos = 0;
  pstBs->u32BufPos = 0;
}

uint32_t mp4mux_bs_read(Bitstream* pstBs, uint32_t u32Bits) {
  if (pstBs == nullptr) return 0;
  uint32_t u32Value = peekBits(pstBs, pstBs->u32BitPos, u32Bits);
  pstBs->u32BitPos += u32Bits;
  return u32Value;
}

uint32_t mp4mux_bs_show(Bitstream* pstBs, uint32_t u32Bits) {
  if (pstBs == nullptr) return 0;
  return peekBits(pstBs, pstBs->u32BitPos, u32Bits);
}

void mp4mux_bs_skip(Bitstream* pstBs, uint32_t u32Bits) {
  if (pstBs == nullptr) return;
  pstBs->u32BitPos += u32Bits;
}

uint32_t mp4mux_bs_read1(Bitstream* pstBs) {
  if (pstBs == nullptr || pstBs->pbyBuf == nullptr) return 0;
  uint32_t u32Bit = peekBit(pstBs, pstBs->u32BitPos);
  pstBs->u32BitPos += 1;
  return u32Bit;
}

uint32_t mp4mux_bs_show1(Bitstream* pstBs) {
  if (pstBs == nullptr) return 0;
  return peekBit(pstBs, pstBs->u32BitPos);
}

void mp4mux_bs_skip1(Bitstream* pstBs) {
  if (pstBs == nullptr) return;
  pstBs->u32BitPos += 1;
}

uint32_t mp4mux_bs_read_ue(Bitstream* pstBs) {
  if (pstBs == nullptr || pstBs->pbyBuf == nullptr) return 0;
  /* The zero prefix is counted in one go from the next 32 bits: the first
   * bit and up to kUeMaxScan more. */
  const uint32_t u32Next = peekBits(pstBs, pstBs->u32BitPos, 32);
  const uint32_t u32Zeros = u32Next == 0 ? 32 : static_cast<uint32_t>(__builtin_clz(u32Next));
  if (u32Zeros == 0) {
    pstBs->u32BitPos += 1;
    return 0;
  }
  if (u32Zeros <= kUeMaxScan) {
    pstBs->u32BitPos += u32Zeros + 1;
    return (1u << u32Zeros) - 1 + mp4mux_bs_read(pstBs, u32Zeros);
  }
  /* 31 zero bits: the code is cut off there, without its terminating 1. */
  pstBs->u32BitPos += 1 + kUeMaxScan;
  return (1u << kUeMaxScan) - 1 + mp4mux_bs_read(pstBs, kUeMaxScan);
}

int32_t mp4mux_bs_read_se(Bitstream* pstBs) {
  uint32_t u32Code = mp4mux_bs_read_ue(pstBs);
  if (u32Code % 2 == 1) return static_cast<int32_t>((u32Code + 1) / 2);
  return -static_cast<int32_t>(u32Code / 2);
}

uint32_t mp4mux_bs_read_te(Bitstream* pstBs, int32_t s32Range) {
  if (s32Range == 1) return 1 - mp4mux_bs_read1(pstBs);
  if (s32Range <= 0) return 0;
  return mp4mux_bs_read_ue(pstBs);
}

}  // extern "C"
