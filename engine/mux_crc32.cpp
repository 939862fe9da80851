// CRC-32 three ways, one chosen at run time as the start-code scanner
// chooses its vectors. Every way leaves the same register; the tables run
// anywhere and are the reference the others are tested against.
#include "engine/mux_crc32.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#define MUX_CRC_HAS_CLMUL 1
#include <immintrin.h>
#endif
#if defined(__aarch64__) && defined(__GNUC__) && !defined(__clang__) && defined(__linux__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define MUX_CRC_HAS_ARMV8 1
#include <arm_acle.h>
#include <sys/auxv.h>
#endif

namespace {

constexpr uint32_t kCrcPolynomial = 0xEDB88320u;  // reflected IEEE 802.3

// The register between the inversions at the start and the end.
using RawCrc = uint32_t (*)(uint32_t u32Reg, const uint8_t* pbyData, size_t size);

using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

// Table k gives the CRC of a byte followed by k zero bytes, so that eight
// bytes are taken a step (slicing by eight).
constexpr CrcTables makeCrcTables() {
  CrcTables t{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? kCrcPolynomial ^ (c >> 1) : c >> 1;
    t[0][n] = c;
  }
  for (uint32_t n = 0; n < 256; ++n) {
    for (size_t k = 1; k < t.size(); ++k) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
  }
  return t;
}
constexpr CrcTables kCrcTables = makeCrcTables();

uint32_t le32(const uint8_t* p) {
  return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

uint32_t crcTables(uint32_t c, const uint8_t* pbyData, size_t size) {
  const CrcTables& t = kCrcTables;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const uint32_t lo = c ^ le32(pbyData + i);
    const uint32_t hi = le32(pbyData + i + 4);
    c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ t[3][hi & 0xFF] ^
        t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
  }
  for (; i < size; ++i) c = t[0][(c ^ pbyData[i]) & 0xFF] ^ (c >> 8);
  return c;
}

#ifdef MUX_CRC_HAS_CLMUL
// Folding: a 16-byte block leaves the same remainder as the carry-less
// products of its two halves with x^(n+32) and x^(n-32) mod P, laid over
// the block n bits further on. The multipliers are bit-reflected like the
// data, 33 bits wide (bit 0 stands for x^32).
constexpr uint64_t foldKey(uint32_t u32Power) {
  uint32_t v = 0x80000000u;  // x^0
  for (uint32_t i = 0; i < u32Power; ++i) v = (v & 1) != 0 ? (v >> 1) ^ kCrcPolynomial : v >> 1;
  return uint64_t{v} << 1;
}

constexpr uint64_t reflect(uint64_t v, int bits) {
  uint64_t r = 0;
  for (int i = 0; i < bits; ++i) r |= ((v >> i) & 1) << (bits - 1 - i);
  return r;
}

// The Barrett reduction of the last 64 bits takes P and x^64 / P, both
// reflected to 33 bits.
constexpr uint64_t kPoly33 = uint64_t{kCrcPolynomial} << 1 | 1;
constexpr uint64_t barrettMu() {
  const uint64_t poly = reflect(kPoly33, 33);
  uint64_t rest = 0;
  uint64_t q = 0;
  for (int d = 64; d >= 0; --d) {  // long division of x^64, a dividend bit a step
    rest = rest << 1 | (d == 64 ? 1 : 0);
    q <<= 1;
    if ((rest >> 32 & 1) != 0) {
      rest ^= poly;
      q |= 1;
    }
  }
  return reflect(q, 33);
}

constexpr uint32_t kBlockBits = 128;
constexpr uint32_t kLanes = 4;  // blocks folded side by side (x0 to x3), to hide the multiplier's latency
constexpr size_t kBlock = kBlockBits / 8;
constexpr size_t kStride = kLanes * kBlock;

__attribute__((target("pclmul"))) inline __m128i keys(uint64_t u64High, uint64_t u64Low) {
  return _mm_set_epi64x(static_cast<long long>(u64High), static_cast<long long>(u64Low));
}

__attribute__((target("pclmul"))) inline __m128i fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

__attribute__((target("pclmul"))) inline __m128i load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The register a block leaves when taken from a zero register: folded to
// 64 bits, then to 32 bits and x^32 more, then reduced.
__attribute__((target("pclmul"))) uint32_t reduceBlock(__m128i x) {
  const __m128i kLow32 = _mm_set_epi32(0, 0, 0, -1);
  const __m128i kFold = keys(foldKey(kBlockBits - 32), foldKey(64));
  const __m128i kBarrett = keys(barrettMu(), kPoly33);
  x = _mm_xor_si128(_mm_clmulepi64_si128(x, kFold, 0x10), _mm_srli_si128(x, 8));
  x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, kLow32), kFold, 0x00), _mm_srli_si128(x, 4));
  __m128i t = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x, kLow32), kBarrett, 0x10), kLow32);
  t = _mm_clmulepi64_si128(t, kBarrett, 0x00);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(_mm_xor_si128(x, t), 4)));
}

__attribute__((target("pclmul"))) uint32_t crcClmul(uint32_t c, const uint8_t* pbyData, size_t size) {
  if (size < kStride) return crcTables(c, pbyData, size);
  // Low half: the earlier 64 bits, so the higher power.
  const __m128i kByStride = keys(foldKey(kLanes * kBlockBits - 32), foldKey(kLanes * kBlockBits + 32));
  const __m128i kByBlock = keys(foldKey(kBlockBits - 32), foldKey(kBlockBits + 32));
  __m128i x0 = _mm_xor_si128(load(pbyData), _mm_cvtsi32_si128(static_cast<int>(c)));
  __m128i x1 = load(pbyData + kBlock);
  __m128i x2 = load(pbyData + 2 * kBlock);
  __m128i x3 = load(pbyData + 3 * kBlock);
  const size_t blocks = size - size % kBlock;
  size_t i = kStride;
  for (; blocks - i >= kStride; i += kStride) {
    const uint8_t* p = pbyData + i;
    x0 = _mm_xor_si128(fold(x0, kByStride), load(p));
    x1 = _mm_xor_si128(fold(x1, kByStride), load(p + kBlock));
    x2 = _mm_xor_si128(fold(x2, kByStride), load(p + 2 * kBlock));
    x3 = _mm_xor_si128(fold(x3, kByStride), load(p + 3 * kBlock));
  }
  __m128i acc = _mm_xor_si128(fold(x0, kByBlock), x1);
  acc = _mm_xor_si128(fold(acc, kByBlock), x2);
  acc = _mm_xor_si128(fold(acc, kByBlock), x3);
  for (; i < blocks; i += kBlock) acc = _mm_xor_si128(fold(acc, kByBlock), load(pbyData + i));
  // Fewer than 16 bytes after the last whole block: the block moves on by
  // their count, and what falls out of its front (behind zeros, which
  // change nothing) is folded onto the rest.
  const size_t tail = size - blocks;
  if (tail != 0) {
    uint8_t aby[3 * kBlock] = {};  // zeros, the block, the tail
    _mm_storeu_si128(reinterpret_cast<__m128i*>(aby + kBlock), acc);
    std::memcpy(aby + 2 * kBlock, pbyData + blocks, tail);
    acc = _mm_xor_si128(fold(load(aby + tail), kByBlock), load(aby + kBlock + tail));
  }
  return reduceBlock(acc);
}
#endif

#ifdef MUX_CRC_HAS_ARMV8
// The instructions take the reflected IEEE polynomial and the register as
// it is, eight bytes at a time.
__attribute__((target("+crc"))) uint32_t crcArmv8(uint32_t c, const uint8_t* pbyData, size_t size) {
  for (; size >= 8; pbyData += 8, size -= 8) {
    uint64_t v;
    std::memcpy(&v, pbyData, sizeof(v));
    c = __crc32d(c, v);
  }
  if (size >= 4) {
    uint32_t v;
    std::memcpy(&v, pbyData, sizeof(v));
    c = __crc32w(c, v);
    pbyData += 4;
    size -= 4;
  }
  for (; size != 0; ++pbyData, --size) c = __crc32b(c, *pbyData);
  return c;
}
#endif

bool hasWay(MuxCrcWay eWay) {
  switch (eWay) {
    case MUX_CRC_TABLES: return true;
#ifdef MUX_CRC_HAS_CLMUL
    case MUX_CRC_CLMUL: return __builtin_cpu_supports("pclmul") != 0;
#endif
#ifdef MUX_CRC_HAS_ARMV8
    case MUX_CRC_ARMV8: return (getauxval(AT_HWCAP) & HWCAP_CRC32) != 0;
#endif
    default: return false;
  }
}

RawCrc wayOf(MuxCrcWay eWay) {
  if (!hasWay(eWay)) return crcTables;
  switch (eWay) {
#ifdef MUX_CRC_HAS_CLMUL
    case MUX_CRC_CLMUL: return crcClmul;
#endif
#ifdef MUX_CRC_HAS_ARMV8
    case MUX_CRC_ARMV8: return crcArmv8;
#endif
    default: return crcTables;
  }
}

RawCrc bestWay() {
  for (const MuxCrcWay eWay : {MUX_CRC_ARMV8, MUX_CRC_CLMUL}) {
    if (hasWay(eWay)) return wayOf(eWay);
  }
  return crcTables;
}

}  // namespace

extern "C" {

uint32_t muxCrc32(uint32_t u32Crc, const uint8_t* pbyData, size_t size) {
  static const RawCrc pfnBest = bestWay();
  return ~pfnBest(~u32Crc, pbyData, size);
}

int32_t muxCrc32Available(MuxCrcWay eWay) { return hasWay(eWay) ? 1 : 0; }

uint32_t muxCrc32Way(MuxCrcWay eWay, uint32_t u32Crc, const uint8_t* pbyData, size_t size) {
  return ~wayOf(eWay)(~u32Crc, pbyData, size);
}

}  // extern "C"
