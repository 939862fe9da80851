// The start-code search against a step-by-step reading of its definition
// (the first position where 00 00 01 or 00 00 00 01 begins, the short form
// tested first, lying wholly inside the buffer), over buffers dense in zero
// and 01 bytes so that every overlap of the two forms occurs.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "codec/nal_scan.h"

namespace {

struct Found {
  int32_t found = 0;
  uint32_t pos = 0;
  uint32_t len = 0;
  bool operator==(const Found&) const = default;
};

Found reference(const std::vector<uint8_t>& d) {
  for (size_t p = 0; p + 3 <= d.size(); ++p) {
    if (d[p] != 0 || d[p + 1] != 0) continue;
    if (d[p + 2] == 1) return {1, static_cast<uint32_t>(p), 3};
    if (p + 4 <= d.size() && d[p + 2] == 0 && d[p + 3] == 1) return {1, static_cast<uint32_t>(p), 4};
  }
  return {};
}

Found search(const std::vector<uint8_t>& d) {
  Found f;
  f.found = nalFindStartCode(d.data(), static_cast<uint32_t>(d.size()), &f.pos, &f.len);
  if (f.found == 0) f.pos = f.len = 0;
  return f;
}

TEST(StartCodeSearch, FindsWhatTheByteByByteDefinitionFinds) {
  std::mt19937 rng(11);
  constexpr uint8_t kAlphabet[] = {0, 0, 0, 1, 0x65, 0xFF};
  for (size_t n = 0; n <= 40; ++n) {
    for (int round = 0; round < 300; ++round) {
      std::vector<uint8_t> d(n);
      for (auto& b : d) b = kAlphabet[rng() % sizeof(kAlphabet)];
      ASSERT_EQ(search(d), reference(d)) << "length " << n << " round " << round;
    }
  }
}

TEST(StartCodeSearch, FarIntoALargeBuffer) {
  std::vector<uint8_t> d(100000, 0x80);
  d[70000] = 1;  // a 01 byte without zeros before it is no start code
  d[90001] = 0, d[90002] = 0, d[90003] = 0, d[90004] = 1;
  EXPECT_EQ(search(d), (Found{1, 90001, 4}));
  d[90001] = 0x80;
  EXPECT_EQ(search(d), (Found{1, 90002, 3}));
  d[90004] = 0x80;
  EXPECT_EQ(search(d), Found{});
}

// The scanner tests blocks of positions at a time and walks the rare block
// that holds two zeros byte by byte: a code at each place relative to the
// blocks (128 positions), to the search start and to the end of the data,
// and zero pairs that are no code before it, must give the byte-by-byte
// answer.
uint64_t referenceNext(const std::vector<uint8_t>& d, uint64_t from) {
  for (uint64_t i = from; i + 3 <= d.size(); ++i) {
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) return i;
  }
  return d.size();
}

TEST(StartCodeSearch, NextCodeAtEveryPlaceAroundTheBlocks) {
  std::mt19937 rng(3);
  constexpr size_t kSizes[] = {0, 2, 3, 127, 128, 129, 130, 131, 255, 256, 257, 258, 259, 384, 515};
  for (size_t n : kSizes) {
    for (int64_t at = -1; at + 3 <= static_cast<int64_t>(n) || at == -1; ++at) {
      std::vector<uint8_t> d(n);
      for (auto& b : d) b = static_cast<uint8_t>(2 + rng() % 254);
      // A near miss (00 00 02) somewhere, so that blocks without a code
      // are walked too.
      if (n >= 3 && rng() % 2 == 0) {
        const size_t miss = rng() % (n - 2);
        d[miss] = 0, d[miss + 1] = 0, d[miss + 2] = 2;
      }
      if (at >= 0) d[at] = 0, d[at + 1] = 0, d[at + 2] = 1;
      for (uint64_t from : {uint64_t{0}, uint64_t{1}, static_cast<uint64_t>(at < 0 ? 0 : at),
                            static_cast<uint64_t>(at + 1), uint64_t{n}, uint64_t{n + 1}}) {
        ASSERT_EQ(nalNextStartCode(d.data(), n, from), referenceNext(d, from))
            << "size " << n << " code at " << at << " from " << from;
      }
    }
  }
}

}  // namespace
