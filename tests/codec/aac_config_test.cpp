/*
 * Checks the routines that produce the AAC decoder configuration bytes. Two small builders write a
 * fixed two-byte form into the caller's buffer and must agree with each other. The third,
 * mp4mux_aac_build_config, takes a profile text and several rates, allocates its result through a
 * callback, and writes two or five bytes while updating the stream rate in the record. Expected
 * bytes follow the MPEG-4 layout: five bits of object type, four of rate index, four of channels.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "codec/aac_config.h"
#include "codec_test_util.h"

namespace {

using codec_test::Bytes;

struct DsiCase {
  uint32_t rate;
  uint8_t channels;
  Bytes bytes;  // empty: rate not in the table
};

class AacDsiTest : public ::testing::TestWithParam<DsiCase> {};

TEST_P(AacDsiTest, BothTwoByteBuildersAgree) {
  const DsiCase& c = GetParam();
  // Filler values, here and in the lengths, reveal whether a refused rate left the outputs
  // untouched.
  uint8_t out[2] = {0xEE, 0xEE};
  uint32_t len32 = 99;
  const int32_t r32 = AVCodec_AAC_OVU_EncDSI(c.rate, c.channels, out, &len32);
  uint8_t out2[2] = {0xEE, 0xEE};
  uint64_t len64 = 99;
  const int32_t r64 = MakeAacPrivate(static_cast<int32_t>(c.rate), c.channels, out2, &len64);
  if (c.bytes.empty()) {
    EXPECT_EQ(r32, -1);
    EXPECT_EQ(r64, -1);
    EXPECT_EQ(len32, 99u);
    EXPECT_EQ(len64, 99u);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(out2[1], 0xEE);
    return;
  }
  EXPECT_EQ(r32, 0);
  // The builders differ in their success value: this one returns 1, the other 0. Both return -1
  // for an unknown rate.
  EXPECT_EQ(r64, 1);
  EXPECT_EQ(len32, 2u);
  EXPECT_EQ(len64, 2u);
  EXPECT_EQ(Bytes(out, out + 2), c.bytes);
  EXPECT_EQ(Bytes(out2, out2 + 2), c.bytes);
}

// 48000 Hz with two channels is type 2, index 3, channels 2: 00010 0011 0010 000, which is 0x11
// 0x90. A rate must match the table exactly, so 22000 is refused.
INSTANTIATE_TEST_SUITE_P(Rates, AacDsiTest,
                         ::testing::Values(DsiCase{48000, 2, {0x11, 0x90}}, DsiCase{44100, 2, {0x12, 0x10}},
                                           DsiCase{7350, 1, {0x16, 0x08}}, DsiCase{96000, 6, {0x10, 0x30}},
                                           DsiCase{16000, 1, {0x14, 0x08}}, DsiCase{22000, 2, {}}, DsiCase{0, 2, {}}));

TEST(AacDsiTest, NegativeRateIsNotInTheTable) {
  uint8_t out[2] = {};
  uint64_t len = 7;
  EXPECT_EQ(MakeAacPrivate(-48000, 2, out, &len), -1);
  EXPECT_EQ(len, 7u);
}

// Uses the C heap, so the block can be released with free in TearDown.
void* plainRealloc(void* p, size_t n) { return realloc(p, n); }
void* failingRealloc(void*, size_t) { return nullptr; }

class AacBuildConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mem_.pfnRealloc = plainRealloc;
    mp4mux_clear_last_error(&err_);
  }
  void TearDown() override { free(rec_.pbyConfig); }

  // The record is kept between calls in a test, so a later call starts with the earlier block
  // still attached. The length says how many bytes to copy out; it does not check the size that
  // was built.
  Bytes build(const char* profile, uint32_t rate, uint32_t streamRate, uint32_t configRate, uint32_t channels,
              size_t length) {
    AacProfileRec p{};
    snprintf(p.szProfile, sizeof(p.szProfile), "%s", profile);
    rec_.u32StreamRate = streamRate;
    rec_.u32ConfigRate = configRate;
    rec_.u32Channels = channels;
    EXPECT_EQ(mp4mux_aac_build_config(&mem_, &err_, &p, rate, &rec_), 0);
    return Bytes(rec_.pbyConfig, rec_.pbyConfig + length);
  }

  MemCallbacks mem_{};
  LastError err_{};
  AacConfigRec rec_{};
};

// Type 1 with index 3 gives 00001 0011 0010 000, or 0x09 0x90. The rate of 44100 lies below the
// stored 48000 and changes nothing.
TEST_F(AacBuildConfigTest, MainProfileTwoBytes) {
  EXPECT_EQ(build("MAIN", 44100, 48000, 48000, 2, 2), (Bytes{0x09, 0x90}));
  EXPECT_EQ(rec_.u32StreamRate, 48000u);
}

// The first byte holds the type and the top three bits of the index, 001 for 48000. SSR is type 3,
// so 00011 001 makes 0x19.
TEST_F(AacBuildConfigTest, ObjectTypesByProfileText) {
  EXPECT_EQ(build("SSR", 48000, 48000, 48000, 2, 1)[0], 0x19);
  EXPECT_EQ(build("LTP", 48000, 48000, 48000, 2, 1)[0], 0x21);
  EXPECT_EQ(build("sbr", 48000, 48000, 48000, 2, 1)[0], 0x29);
  EXPECT_EQ(build("LC", 48000, 48000, 48000, 2, 2), (Bytes{0x11, 0x90}));
  // Comparisons are case-sensitive: "main" is not MAIN and falls back to LC.
  EXPECT_EQ(build("main", 48000, 48000, 48000, 2, 1)[0], 0x11);
}

// The text alone selects the longer form here, and the stream rate is doubled from 24000 to 48000.
TEST_F(AacBuildConfigTest, LcSbrFiveBytes) {
  EXPECT_EQ(build("LC/sbr", 24000, 24000, 24000, 2, 5), (Bytes{0x13, 0x10, 0x56, 0xE5, 0xB0}));
  EXPECT_EQ(rec_.u32StreamRate, 48000u);
}

// The text has no sbr in it; the rate above the stored ones brings the same five bytes. The stream
// rate ends at 48000, not at twice that.
TEST_F(AacBuildConfigTest, RaisedRateChoosesSbrAndRestoresTheStreamRate) {
  const Bytes b = build("LC", 48000, 0, 24000, 2, 5);
  EXPECT_EQ(b, (Bytes{0x13, 0x10, 0x56, 0xE5, 0xB0}));
  EXPECT_EQ(rec_.u32StreamRate, 48000u);
}

// Here the rate passed in, 16000, replaces the stored 8000 and is then doubled to 32000.
TEST_F(AacBuildConfigTest, RaisedLowRateIsKeptThenDoubled) {
  build("LC", 16000, 8000, 16000, 1, 5);
  EXPECT_EQ(rec_.u32StreamRate, 32000u);
}

struct IndexCase {
  uint32_t configRate;
  uint32_t index;
};

class AacConfigIndexTest : public AacBuildConfigTest, public ::testing::WithParamInterface<IndexCase> {};

TEST_P(AacConfigIndexTest, RateIsRoundedDownToATableRate) {
  const Bytes b = build("MAIN", 0, 0, GetParam().configRate, 1, 2);
  // The index straddles the two bytes: three bits end the first, one begins the second. For 47000
  // they are 010 and 0, giving 4, the index of 44100.
  EXPECT_EQ(((b[0] & 7) << 1) | (b[1] >> 7), static_cast<int>(GetParam().index));
}

// Rates above the table take index 0. At the low end the index stops at 11, which even a rate of 0
// receives.
INSTANTIATE_TEST_SUITE_P(Rates, AacConfigIndexTest,
                         ::testing::Values(IndexCase{96000, 0}, IndexCase{200000, 0}, IndexCase{47000, 4},
                                           IndexCase{12000, 9}, IndexCase{11500, 10}, IndexCase{11025, 10},
                                           IndexCase{9000, 11}, IndexCase{7350, 11}, IndexCase{0, 11}));

TEST_F(AacBuildConfigTest, NullArguments) {
  AacProfileRec p{};
  EXPECT_EQ(mp4mux_aac_build_config(nullptr, &err_, &p, 0, &rec_), AV_ERR_NULL_POINTER);
  EXPECT_EQ(mp4mux_aac_build_config(&mem_, nullptr, &p, 0, &rec_), AV_ERR_NULL_POINTER);
  EXPECT_EQ(mp4mux_aac_build_config(&mem_, &err_, nullptr, 0, &rec_), AV_ERR_NULL_POINTER);
  EXPECT_EQ(mp4mux_aac_build_config(&mem_, &err_, &p, 0, nullptr), AV_ERR_NULL_POINTER);
}

TEST_F(AacBuildConfigTest, ReallocationFailureIsRecorded) {
  mem_.pfnRealloc = failingRealloc;
  AacProfileRec p{};
  snprintf(p.szProfile, sizeof(p.szProfile), "LC");
  rec_.u32StreamRate = 48000;
  rec_.u32ConfigRate = 48000;
  EXPECT_EQ(mp4mux_aac_build_config(&mem_, &err_, &p, 44100, &rec_), AV_ERR_INSUFFICIENT_MEMORY);
  EXPECT_EQ(err_.s32Code, AV_ERR_INSUFFICIENT_MEMORY);
  EXPECT_STREQ(err_.szText, "Insufficient memory to re-allocate (set_data_memory)");
  // The pointer stays null after the failure, so the free in TearDown has nothing to do.
  EXPECT_EQ(rec_.pbyConfig, nullptr);
}

}  // namespace
