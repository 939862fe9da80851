/*
 * Compares what the log printer writes to standard output, and which switches the mask and level
 * settings turn on. The printer tests capture stdout around a single call and compare the bytes.
 * The switches are globals, so readSwitches gathers them into one value for comparison, and the
 * tests that set them finish with a mask of 0 to leave them off for the next test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/mp4mux_error.h"
#include "common/mp4mux_log.h"
#include "engine/mp4mux.h"

namespace {

// Takes a plain function pointer, so the lambdas passed in cannot capture. The first flush keeps
// earlier buffered output out of the capture, and the second pushes the printed text into it
// before it is read.
std::string capture(void (*print)()) {
  fflush(stdout);
  testing::internal::CaptureStdout();
  print();
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

struct LineCase {
  int32_t level;
  const char* colour;
};

class DprintLogTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(DprintLogTest, PrintsColourTagLineTextAndReset) {
  // Static so that the captureless lambda can read it, and assigned separately because a static
  // initialiser would run for the first parameter alone.
  static int32_t level;
  level = GetParam().level;
  const std::string out = capture([] { dprint_log(level, "MP4_MUXER", 2221, "err:%d", -4); });
  EXPECT_EQ(out, std::string(GetParam().colour) + "[MP4_MUXER  2221]err:-4\x1b[0m");
}

// Levels outside 1 to 6 start with the reset sequence in place of a colour.
INSTANTIATE_TEST_SUITE_P(Levels, DprintLogTest,
                         ::testing::Values(LineCase{1, "\x1b[39m"}, LineCase{2, "\x1b[34m"}, LineCase{3, "\x1b[32m"},
                                           LineCase{4, "\x1b[35m"}, LineCase{5, "\x1b[31m"}, LineCase{6, "\x1b[36m"},
                                           LineCase{0, "\x1b[0m"}, LineCase{7, "\x1b[0m"}, LineCase{-1, "\x1b[0m"}));

TEST(DprintLogCutTest, FormattedTextIsCutAt1023Characters) {
  const std::string out = capture([] { dprint_log(5, "AV_BS", 964, "%s", std::string(3000, 'z').c_str()); });
  const std::string prefix = "\x1b[31m[AV_BS   964]";
  ASSERT_EQ(out.substr(0, prefix.size()), prefix);
  // The limit applies to the formatted text alone: 1023 characters stand between the whole prefix
  // and the 4-byte reset sequence.
  EXPECT_EQ(out.size(), prefix.size() + 1023 + 4);
}

struct Switches {
  int32_t muxErr, muxTrace, codecErr, isomTrace, isomErr, isomDur, isomInfo, isomDebug, bsErr;
  bool operator==(const Switches&) const = default;
};

// Filled by position, so this list must keep the field order of Switches.
Switches readSwitches() {
  return {bMuxerErrorLog,   bMuxerTraceLog, bCodecErrorLog, bIsomTraceLog, bIsomErrorLog,
          bIsomDurationLog, bIsomInfoLog,   bIsomDebugLog,  bBsErrorLog};
}

// GoogleTest finds this by argument-dependent lookup and prints a mismatch as nine digits, such as
// 010000000 for muxer trace alone.
void PrintTo(const Switches& s, std::ostream* os) {
  *os << s.muxErr << s.muxTrace << s.codecErr << s.isomTrace << s.isomErr << s.isomDur << s.isomInfo << s.isomDebug
      << s.bsErr;
}

// mask picks the modules and level the kinds of message: 0x382 is 0x200 + 0x100 + 0x80 + 0x2, and
// with level 0x10 it sets the error switches of isom, codec, muxer and bitstream.
struct MaskCase {
  uint32_t mask;
  uint32_t level;
  Switches expect;
};

class LogMaskTest : public ::testing::TestWithParam<MaskCase> {
 protected:
  void TearDown() override { SetPrintLogsByMask(0, 0); }
};

// The fields of Switches: muxer error, muxer trace, codec error, isom trace,
// isom error, isom duration, isom info, isom debug, bitstream error.
INSTANTIATE_TEST_SUITE_P(
    Table, LogMaskTest,
    ::testing::Values(
        MaskCase{0x1, 0xFF, {1, 1, 1, 1, 1, 1, 1, 1, 1}}, MaskCase{0x80, 0x40, {0, 1, 0, 0, 0, 0, 0, 0, 0}},
        MaskCase{0x80, 0x10, {1, 0, 0, 0, 0, 0, 0, 0, 0}}, MaskCase{0x100, 0x10, {0, 0, 1, 0, 0, 0, 0, 0, 0}},
        MaskCase{0x200, 0x80, {0, 0, 0, 1, 0, 0, 0, 0, 0}}, MaskCase{0x200, 0x1E, {0, 0, 0, 0, 1, 1, 1, 1, 0}},
        MaskCase{0x2, 0x10, {0, 0, 0, 0, 0, 0, 0, 0, 1}}, MaskCase{0x2, 0xEF, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        MaskCase{0x382, 0x10, {1, 0, 1, 0, 1, 0, 0, 0, 1}}, MaskCase{0x1 | 0x2, 0x40, {0, 1, 0, 0, 0, 0, 0, 0, 0}},
        MaskCase{0x7C, 0xFF, {0, 0, 0, 0, 0, 0, 0, 0, 0}}, MaskCase{0x0, 0xFF, {0, 0, 0, 0, 0, 0, 0, 0, 0}}));

TEST_P(LogMaskTest, SwitchesFollowMaskAndLevelBits) {
  SetPrintLogsByMask(1, 0xFF);  // every switch set first, so clearing shows too
  const MaskCase c = GetParam();
  SetPrintLogsByMask(c.mask, c.level);
  EXPECT_EQ(readSwitches(), c.expect);
}

TEST_P(LogMaskTest, ExtEntrySetsTheSameSwitches) {
  const MaskCase c = GetParam();
  MP4MUX_EXT(MP4MUX_EXT_SET_LOG, c.mask, c.level);
  EXPECT_EQ(readSwitches(), c.expect);
}

TEST(LogExtTest, OtherOperationsChangeNoSwitch) {
  // One switch is on beforehand, so an operation that cleared switches would be noticed as well as
  // one that set them.
  SetPrintLogsByMask(0x80, 0x40);
  MP4MUX_EXT(0, 1, 0xFF);
  MP4MUX_EXT(2, 1, 0xFF);
  EXPECT_EQ(readSwitches(), (Switches{0, 1, 0, 0, 0, 0, 0, 0, 0}));
  SetPrintLogsByMask(0, 0);
}

TEST(LogSetterTest, EachSetterAssignsAllOfItsSwitches) {
  SetPrintLogsMp4mIsom(0xFF);
  // The second call must bring the error and duration switches back to 0, which a setter that
  // merely added bits would not do.
  SetPrintLogsMp4mIsom(0x80);
  EXPECT_EQ(bIsomTraceLog, 1);
  EXPECT_EQ(bIsomErrorLog, 0);
  EXPECT_EQ(bIsomDurationLog, 0);
  SetPrintLogsAvStatus(0xFF);
  SetPrintLogsAvLogs(0xFF);
  EXPECT_EQ(readSwitches(), (Switches{0, 0, 0, 1, 0, 0, 0, 0, 0}));
  SetPrintLogsByMask(0, 0);
}

}  // namespace
