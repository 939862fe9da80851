/*
 * Checks that the bit reader skips emulation prevention bytes, decodes Exp-Golomb codes and
 * reports reads past its window through ok().
 */
#include "es/rbsp_reader.h"

#include <gtest/gtest.h>

#include <vector>

namespace mp4rec {
namespace {

TEST(RbspReader, DropsEmulationPreventionBytes) {
  // header byte, then 00 00 03 01 00 00 03 00 03 (the last 03 follows one zero only)
  const std::vector<uint8_t> nal = {0x65, 0x00, 0x00, 0x03, 0x01, 0x00, 0x00, 0x03, 0x00, 0x03};
  RbspReader r(nal, 1);
  EXPECT_EQ(r.u(24), 0x000001u);
  EXPECT_EQ(r.u(24), 0x000000u);
  EXPECT_EQ(r.u(8), 0x03u);
  EXPECT_TRUE(r.ok());
  // Nine bytes follow the header and two are dropped, leaving 56 bits; the reads above used them
  // all, so one more bit fails.
  r.u(1);
  EXPECT_FALSE(r.ok());
}

TEST(RbspReader, ExpGolombCodes) {
  // ue: 1 -> 0, 010 -> 1, 011 -> 2, 00100 -> 3; se: 00101 -> -2, 00100 -> +2
  const std::vector<uint8_t> nal = {0x00, 0xa6, 0x42, 0x90};
  RbspReader r(nal, 1);
  EXPECT_EQ(r.ue(), 0u);
  EXPECT_EQ(r.ue(), 1u);
  EXPECT_EQ(r.ue(), 2u);
  EXPECT_EQ(r.ue(), 3u);
  EXPECT_EQ(r.se(), -2);
  EXPECT_EQ(r.se(), 2);
  EXPECT_TRUE(r.ok());
}

TEST(RbspReader, OverlongAndTruncatedCodesFail) {
  const std::vector<uint8_t> zeros(9, 0x00);
  RbspReader overlong(zeros, 0);
  EXPECT_EQ(overlong.ue(), 0u);
  EXPECT_FALSE(overlong.ok());

  const std::vector<uint8_t> cut = {0x00, 0x01};  // 15 zeros, a one, no suffix bits
  RbspReader truncated(cut, 0);
  truncated.ue();
  EXPECT_FALSE(truncated.ok());
  EXPECT_EQ(truncated.u(1), 0u);
}

TEST(RbspReader, LimitCutsTheWindow) {
  const std::vector<uint8_t> nal = {0x41, 0xff, 0xff, 0xff};
  // The third argument counts bytes from the start offset: here the window is bytes 1 and 2, and
  // the last 0xff stays out of reach.
  RbspReader r(nal, 1, 2);
  EXPECT_EQ(r.u(16), 0xffffu);
  r.u(1);
  EXPECT_FALSE(r.ok());
}

}  // namespace
}  // namespace mp4rec
