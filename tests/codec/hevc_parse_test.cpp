/*
 * Checks byte-level helpers for NAL data: removing emulation prevention bytes, locating a unit by
 * its type, and telling start-code data from other data by its first bytes. The first two are
 * table-driven: a case struct holds input and expected result, PrintTo and the name generator
 * label it in the output, and one test body runs per case.
 */
#include <gtest/gtest.h>

#include "codec/hevc_parse.h"
#include "codec/nal_scan.h"
#include "codec_test_util.h"

namespace {

using codec_test::Bytes;

struct UnescapeCase {
  const char* name;
  Bytes in;
  Bytes out;
};

void PrintTo(const UnescapeCase& c, std::ostream* os) { *os << c.name; }

class UnescapeTest : public ::testing::TestWithParam<UnescapeCase> {};

TEST_P(UnescapeTest, DropsEachEmulationPreventionByte) {
  const Bytes& in = GetParam().in;
  // The buffer is one byte larger than the input, so it is not empty even for the Empty case, and
  // the 0xEE fill shows up in the comparison if the returned length exceeds the bytes written.
  Bytes out(in.size() + 1, 0xEE);
  const uint32_t n = hevcUnescape(in.data(), static_cast<uint32_t>(in.size()), out.data());
  out.resize(n);
  EXPECT_EQ(codec_test::hex(out), codec_test::hex(GetParam().out));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnescapeTest,
    ::testing::Values(UnescapeCase{"Plain", {0x12, 0x00, 0x34}, {0x12, 0x00, 0x34}},
                      UnescapeCase{"One", {0x00, 0x00, 0x03, 0x01}, {0x00, 0x00, 0x01}},
                      UnescapeCase{"Two", {0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x02}, {0x00, 0x00, 0x00, 0x00, 0x02}},
                      // The pattern is looked for in the input bytes.
                      UnescapeCase{"ThreeAfterDroppedThree", {0x00, 0x00, 0x03, 0x03, 0x00}, {0x00, 0x00, 0x03, 0x00}},
                      UnescapeCase{"TrailingThreeStays", {0x11, 0x00, 0x00, 0x03}, {0x11, 0x00, 0x00, 0x03}},
                      UnescapeCase{"Empty", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// start and length include the start code: in EndsAtNextUnit the unit of type 7 covers the 4-byte
// code, the type byte and one payload byte, which gives 0 and 6. When a type occurs in a run of
// units, the last of the run is expected.
struct FindCase {
  const char* name;
  Bytes data;
  NalCodec codec;
  uint32_t type;
  bool found;
  uint32_t start;
  uint32_t length;
};

void PrintTo(const FindCase& c, std::ostream* os) { *os << c.name; }

class NalFindTest : public ::testing::TestWithParam<FindCase> {};

TEST_P(NalFindTest, FindsTheUnitAndItsLength) {
  const FindCase& c = GetParam();
  NalUnitSpan span{};
  ASSERT_EQ(nalFindUnit(c.data.data(), static_cast<uint32_t>(c.data.size()), c.codec, c.type, &span) != 0, c.found);
  if (c.found) {
    EXPECT_EQ(span.u32Start, c.start);
    EXPECT_EQ(span.u32Length, c.length);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NalFindTest,
    ::testing::Values(
        FindCase{"EndsAtNextUnit", {0, 0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x68, 0xBB}, NAL_CODEC_AVC, 7, true, 0, 6},
        FindCase{"RunsToEnd", {0, 0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x68, 0xBB}, NAL_CODEC_AVC, 8, true, 6, 5},
        FindCase{"LastOfARun",
                 {0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x67, 0xBB, 0, 0, 1, 0x68, 0xCC},
                 NAL_CODEC_AVC,
                 7,
                 true,
                 5,
                 5},
        FindCase{"HevcType", {0, 0, 0, 1, 0x42, 0x01, 0xAA, 0, 0, 0, 1, 0x44, 0x01}, NAL_CODEC_HEVC, 33, true, 0, 7},
        // The type byte of a start code in the last four bytes is never looked at.
        FindCase{"StartCodeTooLate", {0xAA, 0xBB, 0, 0, 1, 0x67}, NAL_CODEC_AVC, 7, false, 0, 0},
        FindCase{"Missing", {0, 0, 0, 1, 0x68, 0xAA, 0xBB}, NAL_CODEC_AVC, 7, false, 0, 0},
        FindCase{"TooShort", {0, 0, 1, 0x67}, NAL_CODEC_AVC, 7, false, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NalScanTest, AnnexBRecognition) {
  // The record begins with 1 where a start code has a zero, and two differs from a 4-byte start
  // code in its third byte alone.
  const Bytes four = {0, 0, 0, 1, 0x67}, three = {0, 0, 1, 0x67}, record = {1, 0x64, 0, 0x28}, two = {0, 0, 2, 1};
  EXPECT_EQ(nalIsAnnexb(four.data(), 5), 1);
  EXPECT_EQ(nalIsAnnexb(three.data(), 4), 1);
  EXPECT_EQ(nalIsAnnexb(record.data(), 4), 0);
  EXPECT_EQ(nalIsAnnexb(two.data(), 4), 0);
}

}  // namespace
