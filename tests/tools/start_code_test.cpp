// The splitter's start-code search over a window's bytes (the codec's
// vector scanner): a code at any place relative to the search start and
// to the end of the data must be found exactly where a byte-by-byte
// search finds it.
#include "es/start_code.h"

#include <gtest/gtest.h>

#include <random>

namespace mp4rec::test {
namespace {

uint64_t naiveFind(const std::vector<uint8_t>& d, uint64_t from) {
  for (uint64_t i = from; i + 3 <= d.size(); ++i) {
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) return i;
  }
  return d.size();
}

TEST(StartCode, FoundWhereAByteByByteSearchFindsIt) {
  std::mt19937 rng(5);
  for (int64_t size = 0; size <= 70; ++size) {
    // at -1: no code at all.
    for (int64_t at = -1; at + 3 <= size || at == -1; ++at) {
      // Bytes that hold no code by themselves, plus the code at at;
      // sometimes a zero before it makes a four-byte code.
      std::vector<uint8_t> d(static_cast<size_t>(size));
      for (auto& b : d) b = static_cast<uint8_t>(2 + rng() % 254);
      if (at >= 0) {
        d[at] = 0;
        d[at + 1] = 0;
        d[at + 2] = 1;
        if (at > 0 && rng() % 2 == 0) d[at - 1] = 0;
      }
      for (uint64_t from = 0; from <= d.size() + 1; ++from)
        ASSERT_EQ(findStartCode(d, from), naiveFind(d, from))
            << "size " << size << " code at " << at << " from " << from;
    }
  }
}

// Zeros and ones everywhere: many near misses (00 01, 00 00 00 02) and
// codes packed close together.
TEST(StartCode, DenseZerosAndOnes) {
  std::mt19937 rng(11);
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> d(1 + rng() % 300);
    for (auto& b : d) b = static_cast<uint8_t>(rng() % 3);
    uint64_t from = 0;
    while (from <= d.size()) {
      const uint64_t expected = naiveFind(d, from);
      ASSERT_EQ(findStartCode(d, from), expected) << "round " << round << " from " << from;
      from = expected + 1;
    }
  }
}

}  // namespace
}  // namespace mp4rec::test
