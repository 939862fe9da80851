// ue(v) and se(v) against a bit-by-bit reading of the codes, over buffers
// of every small length and at every bit offset, so that the reader's word-
// at-a-time prefix count and its zero fill past the end agree with the
// definition: a zero prefix of up to 31 bits looked at, bytes past the end
// read as zero.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bitstream/bit_reader.h"

namespace {

struct Reference {
  const std::vector<uint8_t>& buf;
  uint32_t pos = 0;

  uint32_t bit(uint32_t at) const { return at / 8 < buf.size() ? (buf[at / 8] >> (7 - at % 8)) & 1 : 0; }
  uint32_t read(uint32_t n) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i) v = (v << 1) | bit(pos++);
    return v;
  }
  uint32_t ue() {
    uint32_t zeros = 0;
    while (zeros < 31 && bit(pos + zeros) == 0) ++zeros;
    if (zeros == 31) {
      pos += 31;
      return (1u << 30) - 1 + read(30);
    }
    pos += zeros + 1;
    return (1u << zeros) - 1 + read(zeros);
  }
};

// Buffers rich in long zero runs, so that long and cut-off codes occur.
std::vector<uint8_t> sparseBytes(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> out(n);
  for (auto& b : out) {
    const uint32_t r = rng();
    b = (r & 3) == 0 ? static_cast<uint8_t>(r >> 8) : (r & 12) == 0 ? static_cast<uint8_t>(1u << ((r >> 4) & 7)) : 0;
  }
  return out;
}

TEST(BitReaderUe, MatchesTheBitByBitDefinitionAtEveryOffset) {
  std::mt19937 rng(7);
  for (size_t n = 1; n <= 24; ++n) {
    for (int round = 0; round < 40; ++round) {
      const std::vector<uint8_t> buf = sparseBytes(rng, n);
      for (uint32_t start = 0; start < n * 8; ++start) {
        Bitstream bs{};
        // A copy, so the reader sees exactly n bytes and nothing behind them.
        std::vector<uint8_t> copy = buf;
        mp4mux_bs_init(&bs, copy.data(), static_cast<uint32_t>(n * 8));
        bs.u32BitPos = start;
        Reference ref{buf, start};
        for (int k = 0; k < 4; ++k) {
          const uint32_t want = ref.ue();
          ASSERT_EQ(mp4mux_bs_read_ue(&bs), want) << "length " << n << " start " << start << " code " << k;
          ASSERT_EQ(bs.u32BitPos, ref.pos) << "length " << n << " start " << start << " code " << k;
        }
      }
    }
  }
}

TEST(BitReaderUe, SignedCodesFollowTheUnsignedOnes) {
  // 1, 010, 011, 00100, 00101: 0, 1, -1, 2, -2.
  std::vector<uint8_t> buf = {0b10100110, 0b01000010, 0b10000000};
  Bitstream bs{};
  mp4mux_bs_init(&bs, buf.data(), 24);
  const int32_t want[] = {0, 1, -1, 2, -2};
  for (int32_t w : want) EXPECT_EQ(mp4mux_bs_read_se(&bs), w);
  EXPECT_EQ(bs.u32BitPos, 17u);
}

}  // namespace
