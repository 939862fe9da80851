// Picture order counts from slice headers: the three H.264 kinds and H.265
// with its MSB carried across the LSB wrap, the presentation index over
// coded video sequences, and the presentation order of the fixtures against
// the order in which ffmpeg's decoder outputs their pictures.
#include "es/picture_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <map>
#include <sstream>

#include "es/annexb_splitter.h"
#include "es_test_util.h"

namespace mp4rec::test {
namespace {

struct AvcPic {
  bool idr;
  uint32_t ref;  // nal_ref_idc
  uint32_t frameNum;
  uint32_t lsb;
  int32_t delta0;
  int32_t expected;
};

struct AvcPocCase {
  const char* name;
  AvcSps sps;
  std::vector<AvcPic> pictures;
};

void PrintTo(const AvcPocCase& c, std::ostream* os) { *os << c.name; }

AvcSps spsOfType(uint32_t type, std::vector<int32_t> cycle = {}, int32_t nonRef = 0) {
  AvcSps sps;
  sps.valid = true;
  sps.pocType = type;
  sps.log2MaxPocLsb = 4;  // LSB wraps at 16
  sps.log2MaxFrameNum = 4;
  sps.offsetForRefFrame = std::move(cycle);
  sps.offsetForNonRefPic = nonRef;
  return sps;
}

class AvcPoc : public ::testing::TestWithParam<AvcPocCase> {};

TEST_P(AvcPoc, CountsFollowTheSliceHeaders) {
  const AvcPocCase& c = GetParam();
  AvcPictureOrder order;
  for (size_t i = 0; i < c.pictures.size(); ++i) {
    const AvcPic& p = c.pictures[i];
    AvcPictureFields pic;
    pic.idr = p.idr;
    pic.nalRefIdc = p.ref;
    pic.order.frameNum = p.frameNum;
    pic.order.pocLsb = p.lsb;
    pic.order.deltaPoc[0] = p.delta0;
    EXPECT_EQ(order.next(c.sps, pic), p.expected) << "picture " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Es, AvcPoc,
                         ::testing::Values(
                             // LSB of I P B B P B B, then past the wrap at 16: 2 is 18, and the
                             // non-reference 14 and 0 after it are 14 and 16.
                             AvcPocCase{"type0_lsb_wrap",
                                        spsOfType(0),
                                        {{true, 3, 0, 0, 0, 0},
                                         {false, 2, 1, 6, 0, 6},
                                         {false, 0, 2, 2, 0, 2},
                                         {false, 0, 2, 4, 0, 4},
                                         {false, 2, 2, 12, 0, 12},
                                         {false, 0, 3, 8, 0, 8},
                                         {false, 0, 3, 10, 0, 10},
                                         {false, 2, 3, 2, 0, 18},
                                         {false, 0, 4, 14, 0, 14},
                                         {false, 0, 4, 0, 0, 16},
                                         {true, 3, 0, 0, 0, 0}}},
                             // Each reference frame advances by 4, a non-reference one sits 2
                             // before its reference; frame_num wraps from 15 to 0; a delta adds.
                             AvcPocCase{"type1_cycle_and_frame_num_wrap",
                                        spsOfType(1, {4}, -2),
                                        {{true, 3, 0, 0, 0, 0},
                                         {false, 2, 1, 0, 0, 4},
                                         {false, 0, 2, 0, 0, 2},
                                         {false, 2, 2, 0, 0, 8},
                                         {false, 0, 3, 0, 0, 6},
                                         {false, 2, 15, 0, 0, 60},
                                         {false, 2, 0, 0, 0, 64},
                                         {false, 2, 1, 0, 1, 69}}},
                             AvcPocCase{"type1_cycle_of_two",
                                        spsOfType(1, {2, 6}),
                                        {{true, 3, 0, 0, 0, 0},
                                         {false, 2, 1, 0, 0, 2},
                                         {false, 2, 2, 0, 0, 8},
                                         {false, 2, 3, 0, 0, 10},
                                         {false, 2, 4, 0, 0, 16}}},
                             // Twice the frame number, one less for a non-reference picture.
                             AvcPocCase{"type2_output_order_is_decoding_order",
                                        spsOfType(2),
                                        {{true, 3, 0, 0, 0, 0},
                                         {false, 2, 1, 0, 0, 2},
                                         {false, 0, 2, 0, 0, 3},
                                         {false, 2, 2, 0, 0, 4},
                                         {false, 2, 15, 0, 0, 30},
                                         {false, 2, 0, 0, 0, 32},
                                         {true, 3, 0, 0, 0, 0}}}),
                         [](const ::testing::TestParamInfo<AvcPocCase>& i) { return std::string(i.param.name); });

TEST(AvcPoc, BottomFieldOrderCountOfAFrameLowersIt) {
  AvcPictureOrder order;
  AvcPictureFields pic;
  pic.idr = true;
  pic.nalRefIdc = 3;
  pic.order.pocLsb = 4;
  pic.order.deltaPocBottom = -1;
  EXPECT_EQ(order.next(spsOfType(0), pic), 3);
}

struct HevcPic {
  uint32_t type;
  uint32_t tid;
  uint32_t lsb;
  int32_t expected;
};

TEST(HevcPoc, MsbCarriesAcrossTheWrapFromTemporalLayerZero) {
  constexpr uint32_t kLsbBits = 4;  // wraps at 16
  const std::vector<HevcPic> pictures = {
      {19, 0, 0, 0},                   // IDR_W_RADL
      {1, 0, 4, 4},                    // TRAIL_R
      {1, 0, 8, 8},   {0, 0, 6, 6},    // TRAIL_N: not a base for later pictures
      {1, 0, 12, 12}, {1, 0, 0, 16},   // wrapped
      {0, 0, 14, 14},                  // before the wrap again
      {1, 1, 2, 18},                   // temporal layer 1: not a base
      {1, 0, 4, 20},  {21, 0, 8, 24},  // CRA inside the stream keeps counting
      {8, 0, 6, 22},                   // RASL_N before it
      {20, 0, 0, 0},                   // IDR_N_LP starts afresh
      {1, 0, 15, -1},                  // half the range below 0 rather than above
      {1, 0, 7, 7},   {1, 0, 15, 15},
  };
  HevcPictureOrder order;
  for (size_t i = 0; i < pictures.size(); ++i) {
    const HevcPic& p = pictures[i];
    EXPECT_EQ(order.next(p.type, p.tid, p.lsb, kLsbBits), p.expected) << "picture " << i;
  }
}

TEST(HevcPoc, CraThatStartsTheStreamStartsTheCount) {
  HevcPictureOrder order;
  EXPECT_EQ(order.next(21, 0, 5, 4), 5);
  EXPECT_EQ(order.next(9, 0, 3, 4), 3);  // RASL_R of the CRA
  EXPECT_EQ(order.next(1, 0, 9, 4), 9);
}

TEST(PresentationIndex, FollowsTheCountWithinASequenceAndContinuesAfterIt) {
  struct Step {
    int32_t poc;
    bool reset;
    uint64_t expected;
  };
  // H.264 frames (step 2) of I P B B P B B, a new IDR sequence, and a
  // first picture at stream index 5.
  const std::vector<Step> steps = {{0, true, 5},  {6, false, 8},   {2, false, 6}, {4, false, 7},  {12, false, 11},
                                   {8, false, 9}, {10, false, 10}, {0, true, 12}, {4, false, 14}, {2, false, 13}};
  PresentationIndex index(2);
  for (size_t i = 0; i < steps.size(); ++i)
    EXPECT_EQ(index.next(steps[i].poc, steps[i].reset, 5), steps[i].expected) << "step " << i;
}

struct OrderCase {
  const char* file;
  VideoCodec codec;
  uint64_t plainFrom;  // pictures from here on belong to a stream without reordering
  size_t undisplayed;  // pictures ffmpeg's decoder drops (see below)
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.file; }

// The start codes of the pictures in the order ffmpeg's decoder outputs them.
std::vector<uint64_t> decoderOutputOrder(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::vector<uint64_t> order;
  std::istringstream in(runCommand("ffprobe -v error -show_entries frame=pkt_pos -of csv=p=0 '" + path + "'"));
  std::string line;
  while (std::getline(in, line)) {
    uint64_t pos = 0;
    if (sscanf(line.c_str(), "%" SCNu64, &pos) == 1) order.push_back(codeAt(bytes, pos));
  }
  return order;
}

class FixtureOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(FixtureOrder, PresentationOrderIsTheDecodersOutputOrder) {
  const OrderCase& c = GetParam();
  const std::string path = fixturePath(c.file);
  const std::vector<uint8_t> bytes = readFile(path);
  AnnexBSplitter splitter(c.codec, bytes);
  PresentationIndex index(c.codec == VideoCodec::h264 ? 2 : 1);
  std::map<uint64_t, uint64_t> byIndex;  // presentation index -> start code
  bool reordered = false;
  uint64_t count = 0;
  while (auto au = splitter.next()) {
    ASSERT_TRUE(au->poc.has_value()) << "picture " << count;
    EXPECT_EQ(au->reorderDepth, count < c.plainFrom ? 2 : 0) << "picture " << count;
    const uint64_t i = index.next(*au->poc, au->pocReset, 0);
    reordered = reordered || i != count;
    EXPECT_TRUE(byIndex.emplace(i, codeAt(bytes, au->offset)).second) << "index " << i << " twice";
    ++count;
  }
  ASSERT_FALSE(splitter.error()) << splitter.error()->message;
  EXPECT_TRUE(reordered);
  EXPECT_EQ(byIndex.rbegin()->first + 1, count) << "indexes leave gaps";
  const std::vector<uint64_t> decoded = decoderOutputOrder(path, bytes);
  // The decoder leaves out pictures still waiting for output when a
  // sequence with another SPS begins: they are taken out of ours too.
  std::vector<uint64_t> ours;
  for (const auto& [i, code] : byIndex) {
    if (std::find(decoded.begin(), decoded.end(), code) != decoded.end()) ours.push_back(code);
  }
  EXPECT_EQ(ours.size() + c.undisplayed, count);
  EXPECT_EQ(ours, decoded);
}

INSTANTIATE_TEST_SUITE_P(Es, FixtureOrder,
                         ::testing::Values(OrderCase{"h264_bframes.264", VideoCodec::h264, UINT64_MAX, 0},
                                           OrderCase{"h264_bpyramid.264", VideoCodec::h264, UINT64_MAX, 0},
                                           OrderCase{"h265_bframes_slices.265", VideoCodec::h265, UINT64_MAX, 0},
                                           OrderCase{"h265_open_gop.265", VideoCodec::h265, 30, 2}),
                         [](const ::testing::TestParamInfo<OrderCase>& i) {
                           std::string name = i.param.file;
                           for (char& ch : name)
                             if (ch == '.') ch = '_';
                           return name;
                         });

TEST(FixtureOrder, StreamWithoutReorderingIsInDecodingOrder) {
  for (const auto& [file, codec] :
       {std::pair{"h264_main.264", VideoCodec::h264}, std::pair{"h265_main.265", VideoCodec::h265}}) {
    const std::vector<uint8_t> bytes = readFile(fixturePath(file));
    AnnexBSplitter splitter(codec, bytes);
    PresentationIndex index(codec == VideoCodec::h264 ? 2 : 1);
    uint64_t count = 0;
    while (auto au = splitter.next()) {
      ASSERT_TRUE(au->poc.has_value()) << file;
      EXPECT_EQ(au->reorderDepth, 0) << file;
      EXPECT_EQ(index.next(*au->poc, au->pocReset, 0), count) << file << " picture " << count;
      ++count;
    }
    EXPECT_EQ(count, 60u) << file;
  }
}

}  // namespace
}  // namespace mp4rec::test
