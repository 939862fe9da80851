// The start-code search against a step-by-step reading of its definition
// (the first position where 00 00 01 or 00 00 00 01 begins, the short form
// tested first, lying wholly inside the buffer), over buffers dense in zero
// and 01 bytes so that every overlap of the two forms occurs.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/nal_chain.h"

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
  f.found = muxFindStartCode(d.data(), static_cast<uint32_t>(d.size()), &f.pos, &f.len);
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

}  // namespace
