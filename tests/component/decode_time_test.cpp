// Decoding times derived from presentation times in decoding order: the
// window from the declared reorder depth, widened when pictures come out of
// order by more, gaps, and a restart of the times at a sync picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "component/mux_decode_time.h"

namespace {

using Times = std::vector<int64_t>;

struct DecodeCase {
  const char* pszName;
  uint32_t u32Depth;
  Times present;          // as given, in decoding order
  std::vector<int> sync;  // indexes of sync pictures
  Times decode;           // expected decoding times
  Times presentOut;       // expected presentation times (the given ones unless moved)
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.pszName; }

class DecodeTimes : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTimes, RiseStrictlyAndNeverPassThePresentation) {
  const DecodeCase& c = GetParam();
  DecodeTimeState stState;
  SF_DecodeTimeReset(&stState, c.u32Depth);
  Times decode, present;
  for (size_t i = 0; i < c.present.size(); ++i) {
    const bool bSync = i == 0 || std::find(c.sync.begin(), c.sync.end(), static_cast<int>(i)) != c.sync.end();
    const DecodeTime t = SF_DecodeTimeNext(&stState, c.present[i], bSync ? 1 : 0);
    decode.push_back(t.s64Decode);
    present.push_back(t.s64Present);
  }
  EXPECT_EQ(decode, c.decode);
  EXPECT_EQ(present, c.presentOut.empty() ? c.present : c.presentOut);
  for (size_t i = 0; i < decode.size(); ++i) {
    EXPECT_LE(decode[i], present[i]) << "picture " << i;
    if (i > 0) {
      EXPECT_GT(decode[i], decode[i - 1]) << "picture " << i;
    }
  }
}

// I P B B at 30 pictures a second, in milliseconds.
const Times kIpbb = {0, 100, 33, 67, 200, 133, 167};
// A B-pyramid of three B pictures (times in tens of milliseconds).
const Times kPyramid3 = {0, 40, 20, 10, 30, 80, 60, 50, 70};
// A B-pyramid of seven B pictures.
const Times kPyramid7 = {0, 80, 40, 20, 10, 30, 60, 50, 70};

INSTANTIATE_TEST_SUITE_P(
    Component, DecodeTimes,
    ::testing::Values(
        DecodeCase{"depth0_in_order", 0, {0, 33, 67, 100, 133}, {}, {0, 33, 67, 100, 133}, {}},
        DecodeCase{"depth1_ipbb", 1, kIpbb, {}, {0, 1, 33, 67, 100, 133, 167}, {}},
        DecodeCase{"depth2_pyramid", 2, kPyramid3, {}, {0, 1, 2, 10, 20, 30, 40, 50, 60}, {}},
        DecodeCase{"depth3_pyramid", 3, kPyramid7, {}, {0, 1, 2, 3, 10, 20, 30, 40, 50}, {}},
        DecodeCase{"depth4_declared_deeper", 4, kPyramid7, {}, {0, 1, 2, 3, 4, 10, 20, 30, 40}, {}},
        DecodeCase{"in_order_with_a_declared_window", 2, {0, 33, 67, 100, 133}, {}, {0, 1, 2, 33, 67}, {}},
        // Undeclared reordering: the first pictures out of order are moved
        // forward once, after which the window holds.
        DecodeCase{"depth0_learns_the_window",
                   0,
                   kIpbb,
                   {},
                   {0, 100, 101, 102, 103, 133, 167},
                   {0, 100, 101, 102, 200, 133, 167}},
        DecodeCase{"gap_of_a_dropped_picture", 1, {0, 100, 33, 200, 133, 167}, {}, {0, 1, 33, 100, 133, 167}, {}},
        // The times start over at the second sync picture; they continue one
        // picture spacing (34 ms here) after the latest presentation.
        DecodeCase{"restart_at_a_sync_picture",
                   1,
                   {0, 100, 33, 67, 0, 100, 33, 67},
                   {4},
                   {0, 1, 33, 67, 100, 134, 167, 201},
                   {0, 100, 33, 67, 134, 234, 167, 201}},
        DecodeCase{"sync_picture_in_step_is_no_restart",
                   1,
                   {0, 100, 33, 67, 200, 133, 167},
                   {4},
                   {0, 1, 33, 67, 100, 133, 167},
                   {}}),
    [](const ::testing::TestParamInfo<DecodeCase>& i) { return std::string(i.param.pszName); });

TEST(DecodeTimes, WindowDeeperThanAnyStreamIsCut) {
  DecodeTimeState stState;
  SF_DecodeTimeReset(&stState, 1000);
  EXPECT_EQ(stState.u32Depth, kMuxMaxReorderDepth);
}

}  // namespace
