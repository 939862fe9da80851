/*
 * Checks how the Annex B splitter cuts H.264 and H.265 streams into access units and what it
 * reports about them. Encoded fixtures are compared with the packets and picture types that
 * ffprobe finds, while hand-made streams isolate one boundary rule or header field at a time. Both
 * boundary suites share checkBoundaries(), which turns expected NAL unit indexes into byte
 * offsets. The tests call next() until it yields nothing and then look at error(), since a loop
 * that merely ends does not tell a full read from a failure. Size, parameter sets and the B-frame
 * flag are read only after next() has run.
 */
#include "es/annexb_splitter.h"

#include <gtest/gtest.h>

#include <array>
#include <cinttypes>
#include <map>
#include <sstream>

#include "es_test_util.h"
#include "stream_builders.h"

namespace mp4rec::test {
namespace {

struct Packet {
  uint64_t pos = 0;
  uint64_t size = 0;
  bool key = false;
};

// Packets as ffmpeg's own parser cuts the stream, in file order.
std::vector<Packet> probePackets(const std::string& path) {
  std::vector<Packet> packets;
  std::istringstream in(runCommand("ffprobe -v error -show_entries packet=pos,size,flags -of csv=p=0 '" + path + "'"));
  std::string line;
  while (std::getline(in, line)) {
    Packet p;
    char flags[8] = {};
    // ffprobe prints size before pos whatever the requested order, so the targets are swapped
    // against the command. The limit of 7 characters leaves room for the terminator in flags[8],
    // and lines without all three fields are skipped.
    if (sscanf(line.c_str(), "%" SCNu64 ",%" SCNu64 ",%7s", &p.size, &p.pos, flags) == 3) {
      p.key = flags[0] == 'K';
      packets.push_back(p);
    }
  }
  return packets;
}

// Picture type of each decoded frame, keyed by the start code of its packet.
std::map<uint64_t, char> probePictureTypes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::map<uint64_t, char> types;
  std::istringstream in(
      runCommand("ffprobe -v error -show_entries frame=pkt_pos,pict_type -of csv=p=0 '" + path + "'"));
  std::string line;
  while (std::getline(in, line)) {
    uint64_t pos = 0;
    char type = 0;
    // The position goes through codeAt() so that the key equals the one the fixture test computes
    // from a unit's own offset. Two frames with the same key would collapse into one entry, which
    // the later check for 60 types would reveal.
    if (sscanf(line.c_str(), "%" SCNu64 ",%c", &pos, &type) == 2) types[codeAt(bytes, pos)] = type;
  }
  return types;
}

// bFrames is the expectation for the whole stream; the type of each single picture comes from
// ffprobe instead.
struct FixtureCase {
  const char* file;
  VideoCodec codec;
  bool bFrames;
};

// Keeps the case name, not a byte dump, in the test listing.
void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.file; }

class AnnexBFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(AnnexBFixture, AccessUnitsMatchFfprobePackets) {
  const std::string path = fixturePath(GetParam().file);
  const std::vector<uint8_t> bytes = readFile(path);
  AnnexBSplitter splitter(GetParam().codec, bytes);
  std::vector<AccessUnit> aus;
  while (auto au = splitter.next()) aus.push_back(*au);
  ASSERT_FALSE(splitter.error()) << splitter.error()->message << " at " << splitter.error()->offset;

  const std::vector<Packet> packets = probePackets(path);
  // The fixed count guards against a failed probe: without it, empty ffprobe output and an empty
  // unit list would agree with each other.
  ASSERT_EQ(packets.size(), 60u);
  ASSERT_EQ(aus.size(), packets.size());
  const std::map<uint64_t, char> types = probePictureTypes(path, bytes);
  ASSERT_EQ(types.size(), 60u);
  for (size_t i = 0; i < aus.size(); ++i) {
    SCOPED_TRACE("access unit " + std::to_string(i));
    const uint64_t code = codeAt(bytes, aus[i].offset);
    EXPECT_EQ(code, codeAt(bytes, packets[i].pos));
    // The unit may begin at the position codeAt() gives or one zero byte earlier, which allows for
    // the extra zero of a four-byte start code.
    EXPECT_TRUE(aus[i].offset == code || (aus[i].offset + 1 == code && bytes[aus[i].offset] == 0));
    if (i + 1 < aus.size()) {
      // Units must touch, with no gap or overlap. Together with the check after the loop that the
      // last one ends at the file size, this accounts for every byte from the first unit on.
      EXPECT_EQ(aus[i].offset + aus[i].size, aus[i + 1].offset);
    }
    EXPECT_EQ(aus[i].sync, packets[i].key);
    // The fixtures have a sync picture every 30 frames, so units 0 and 30 are the expected ones.
    EXPECT_EQ(aus[i].sync, i % 30 == 0);
    // Must be an ASSERT, because at() below would throw for a missing key.
    ASSERT_TRUE(types.count(code));
    EXPECT_EQ(aus[i].bFrame, types.at(code) == 'B');
    // The unit's data must point into the input buffer itself, not into a copy.
    EXPECT_EQ(aus[i].data.data(), bytes.data() + aus[i].offset);
    EXPECT_EQ(aus[i].data.size(), aus[i].size);
  }
  EXPECT_EQ(aus.back().offset + aus.back().size, bytes.size());
  EXPECT_EQ(splitter.sawBFrames(), GetParam().bFrames);
  EXPECT_EQ(splitter.width(), 320u);
  EXPECT_EQ(splitter.height(), 240u);
}

// The parameter sets handed over as codec configuration are also left in
// the first access unit, start codes and all.
TEST_P(AnnexBFixture, ParameterSetsKeptWithStartCodes) {
  const std::vector<uint8_t> bytes = readFile(fixturePath(GetParam().file));
  AnnexBSplitter splitter(GetParam().codec, bytes);
  const auto first = splitter.next();
  ASSERT_TRUE(first);
  const ParameterSets& ps = splitter.parameterSets();
  const bool hevc = GetParam().codec == VideoCodec::h265;
  // Accepts a three- or four-byte start code and returns -1 for anything else. The minimum of five
  // bytes keeps nal[header] in range for the longer code. H.265 keeps the type in six bits above
  // the lowest one, so 0x42 gives 33; H.264 uses the low five bits, so 0x67 gives 7.
  auto nalType = [&](const std::vector<uint8_t>& nal) -> int {
    if (nal.size() < 5 || nal[0] != 0 || nal[1] != 0) return -1;
    const size_t header = nal[2] == 1 ? 3 : (nal[2] == 0 && nal[3] == 1 ? 4 : 0);
    if (header == 0) return -1;
    return hevc ? (nal[header] >> 1) & 0x3f : nal[header] & 0x1f;
  };
  EXPECT_EQ(nalType(ps.sps), hevc ? 33 : 7);
  EXPECT_EQ(nalType(ps.pps), hevc ? 34 : 8);
  if (hevc) {
    EXPECT_EQ(nalType(ps.vps), 32);
  } else {
    EXPECT_TRUE(ps.vps.empty());
  }
  // Strings serve here as byte containers with a substring search; built from iterators, they keep
  // the zero bytes of the start codes.
  const std::string unit(first->data.begin(), first->data.end());
  for (const auto* set : {&ps.vps, &ps.sps, &ps.pps}) {
    // An empty set would be found in any string, so it is skipped; H.264 has no VPS.
    if (!set->empty()) {
      EXPECT_NE(unit.find(std::string(set->begin(), set->end())), std::string::npos);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AnnexBFixture,
                         ::testing::Values(FixtureCase{"h264_main.264", VideoCodec::h264, false},
                                           FixtureCase{"h264_bframes.264", VideoCodec::h264, true},
                                           FixtureCase{"h265_main.265", VideoCodec::h265, false}),
                         [](const auto& info) {
                           // GoogleTest allows no dot in a test name, so "h264_main.264" becomes
                           // "h264_main".
                           std::string name = info.param.file;
                           return name.substr(0, name.find('.'));
                         });

// Joined streams keep splitting and refresh the parameter sets; the end is
// sticky.
TEST(AnnexBSplitter, JoinedStreamsAndEnd) {
  const std::vector<uint8_t> one = readFile(fixturePath("h264_main.264"));
  const std::vector<uint8_t> two = concat({one, one});
  AnnexBSplitter splitter(VideoCodec::h264, two);
  std::vector<uint64_t> syncAt;
  size_t count = 0;
  while (auto au = splitter.next()) {
    if (au->sync) syncAt.push_back(count);
    // The second copy holds units 60 to 119, so unit 60 must begin right where the first copy
    // ends.
    if (count == 60) {
      EXPECT_EQ(au->offset, one.size());
    }
    ++count;
  }
  EXPECT_EQ(count, 120u);
  EXPECT_EQ(syncAt, (std::vector<uint64_t>{0, 30, 60, 90}));
  EXPECT_FALSE(splitter.error());
  // Asking again after the end must give nothing once more and must not turn into an error.
  EXPECT_FALSE(splitter.next());
  EXPECT_FALSE(splitter.error());
}

// ---- Hand-made H.264 streams ----

struct AvcSizeCase {
  const char* name;
  AvcSpsSpec sps;
  uint32_t width;
  uint32_t height;
};

void PrintTo(const AvcSizeCase& c, std::ostream* os) { *os << c.name; }

class AvcPictureSize : public ::testing::TestWithParam<AvcSizeCase> {};

TEST_P(AvcPictureSize, FromSps) {
  // One slice after the parameter sets is enough, as the size comes from the SPS alone.
  const auto stream = concat({avcSps(GetParam().sps), avcPps(), avcIdr(0, 7)});
  AnnexBSplitter splitter(VideoCodec::h264, stream);
  ASSERT_TRUE(splitter.next());
  ASSERT_FALSE(splitter.error()) << splitter.error()->message;
  EXPECT_EQ(splitter.width(), GetParam().width);
  EXPECT_EQ(splitter.height(), GetParam().height);
}

// Macroblocks are 16 pixels and 4:2:0 crop units 2, so 68 * 16 - 4 * 2 = 1080. With field coding a
// height unit covers 32 lines and a vertical crop unit 4, giving 34 * 32 - 2 * 4 = 1080.
// "scalingLists" loses (2 + 2) * 2 columns and ends at 312. Scaling lists and the picture order
// cycle come before the size in the SPS, so misreading them would spoil the width and height.
INSTANTIATE_TEST_SUITE_P(
    Sps, AvcPictureSize,
    ::testing::Values(
        AvcSizeCase{"plain", {}, 320, 240},
        AvcSizeCase{"cropped1080p", {.widthMbs = 120, .heightUnits = 68, .crop = {0, 0, 0, 4}}, 1920, 1080},
        AvcSizeCase{
            "fields", {.widthMbs = 120, .heightUnits = 34, .frameMbsOnly = false, .crop = {0, 0, 0, 2}}, 1920, 1080},
        AvcSizeCase{"scalingLists", {.profile = 100, .crop = {2, 2, 0, 0}, .scalingLists = true}, 312, 240},
        AvcSizeCase{"pocCycle", {.widthMbs = 22, .heightUnits = 18, .pocType = 1}, 352, 288}),
    [](const auto& info) { return std::string(info.param.name); });

// The reorder depth comes from the bitstream restriction at the end of the
// VUI, so every optional part of the VUI head in front of it must be read.
TEST(AvcReorderDepth, FromTheVuiBehindEachFormOfItsHead) {
  // The values 1, 2, 4 and 8 set one bit each, 0 sets none and 15 sets all four, so each part is
  // tried alone and then combined. The depth must come out as 3 every time.
  for (const uint32_t vuiHead : {0u, 1u, 2u, 4u, 8u, 15u}) {
    const AvcSpsSpec sps{.reorder = 3, .vuiHead = vuiHead};
    const auto stream = concat({avcSps(sps), avcPps(), avcIdr(0, 7)});
    AnnexBSplitter splitter(VideoCodec::h264, stream);
    const auto au = splitter.next();
    ASSERT_TRUE(au) << vuiHead;
    ASSERT_FALSE(splitter.error()) << splitter.error()->message;
    EXPECT_EQ(au->reorderDepth, 3) << "VUI head " << vuiHead;
  }
}

// firstNal, sync and bFrame run in parallel and need one entry per expected unit. Only the length
// of firstNal is checked, and the other two are indexed by the same i.
struct BoundaryCase {
  const char* name;
  std::vector<std::vector<uint8_t>> nals;
  std::vector<size_t> firstNal;  // index of the first NAL unit of each access unit
  std::vector<bool> sync;
  std::vector<bool> bFrame;
};

void PrintTo(const BoundaryCase& c, std::ostream* os) { *os << c.name; }

void checkBoundaries(VideoCodec codec, const BoundaryCase& c) {
  std::vector<uint64_t> nalOffset;
  uint64_t at = 0;
  for (const auto& n : c.nals) {
    // Offsets are running sums of the NAL unit sizes. They match positions in the stream because
    // concat() receives the same list in the same order.
    nalOffset.push_back(at);
    at += n.size();
  }
  nalOffset.push_back(at);
  const auto stream = concat(c.nals);
  AnnexBSplitter splitter(codec, stream);
  std::vector<AccessUnit> aus;
  while (auto au = splitter.next()) aus.push_back(*au);
  ASSERT_FALSE(splitter.error()) << splitter.error()->message << " at " << splitter.error()->offset;
  ASSERT_EQ(aus.size(), c.firstNal.size());
  for (size_t i = 0; i < aus.size(); ++i) {
    SCOPED_TRACE("access unit " + std::to_string(i));
    // A unit reaches to the first NAL unit of the next one, or to the end of the stream for the
    // last. With firstNal {0, 4}, unit 0 covers NAL units 0 to 3 and its size is nalOffset[4].
    const uint64_t end = i + 1 < aus.size() ? nalOffset[c.firstNal[i + 1]] : stream.size();
    EXPECT_EQ(aus[i].offset, nalOffset[c.firstNal[i]]);
    EXPECT_EQ(aus[i].size, end - aus[i].offset);
    EXPECT_EQ(aus[i].sync, c.sync[i]);
    EXPECT_EQ(aus[i].bFrame, c.bFrame[i]);
  }
}

class AvcBoundaries : public ::testing::TestWithParam<BoundaryCase> {};

TEST_P(AvcBoundaries, Split) { checkBoundaries(VideoCodec::h264, GetParam()); }

const std::vector<uint8_t> kSps = avcSps({});
// The low five bits of 0x0b are 11, the end-of-stream type; this NAL unit has no payload.
const std::vector<uint8_t> kAvcEndOfStream = {0, 0, 0, 1, 0x0b};

// The slice builders take the first macroblock and the slice type, where 0 and 5 mean P, 1 and 6
// mean B, 2 and 7 mean I. A non-zero first macroblock continues the current picture, which is why
// the slice at 65535 stays in the IDR unit and marks it as having B slices. Parameter sets, SEI or
// a delimiter after a slice open the next unit: in "audAndSeiOpenUnits" the SEI is NAL unit 4 and
// the second delimiter is 6, giving {0, 4, 6}.
INSTANTIATE_TEST_SUITE_P(
    Streams, AvcBoundaries,
    ::testing::Values(
        BoundaryCase{"slicesOfOnePicture",
                     {kSps, avcPps(), avcIdr(0, 7), avcIdr(10, 7), avcNonIdr(0, 5), avcNonIdr(10, 5)},
                     {0, 4},
                     {true, false},
                     {false, false}},
        BoundaryCase{"audAndSeiOpenUnits",
                     {avcAud(), kSps, avcPps(), avcIdr(0, 7), avcSei(), avcNonIdr(0, 5), avcAud(), avcNonIdr(0, 0)},
                     {0, 4, 6},
                     {true, false, false},
                     {false, false, false}},
        BoundaryCase{"bSliceAfterPSlice",
                     {kSps, avcPps(), avcIdr(0, 2), avcNonIdr(0, 0), avcNonIdr(20, 1)},
                     {0, 3},
                     {true, false},
                     {false, true}},
        BoundaryCase{
            "endOfStreamStaysWithPicture", {kSps, avcPps(), avcIdr(0, 7), kAvcEndOfStream}, {0}, {true}, {false}},
        // first_mb_in_slice 65535 codes as two zero bytes that need an
        // emulation-prevention byte before the next one.
        BoundaryCase{"escapedSliceHeader", {kSps, avcPps(), avcIdr(0, 7), avcNonIdr(65535, 6)}, {0}, {true}, {true}},
        BoundaryCase{"repeatedParameterSets",
                     {kSps, avcPps(), avcIdr(0, 7), kSps, avcPps(), avcIdr(0, 7)},
                     {0, 3},
                     {true, true},
                     {false, false}}),
    [](const auto& info) { return std::string(info.param.name); });

// Three-byte start codes and trailing zero bytes: units start at a start
// code, end at their last non-zero byte and leave only zeros between them.
TEST(AnnexBSplitter, ShortStartCodesAndTrailingZeros) {
  std::vector<uint8_t> stream;
  for (const auto& nal : {kSps, avcPps(), avcIdr(0, 7), avcNonIdr(0, 5), avcNonIdr(0, 5)}) {
    // Dropping the first byte shortens the four-byte start code to 00 00 01. The three zeros
    // appended after each NAL unit then stand directly in front of the next start code.
    stream.insert(stream.end(), nal.begin() + 1, nal.end());
    stream.insert(stream.end(), {0, 0, 0});
  }
  AnnexBSplitter splitter(VideoCodec::h264, stream);
  std::vector<AccessUnit> aus;
  while (auto au = splitter.next()) aus.push_back(*au);
  ASSERT_FALSE(splitter.error());
  // The parameter sets and the IDR slice form one unit, and each of the two later slices at
  // macroblock 0 forms its own.
  ASSERT_EQ(aus.size(), 3u);
  EXPECT_EQ(aus[0].offset, 0u);
  for (size_t i = 0; i < aus.size(); ++i) {
    const Bytes d = aus[i].data;
    // Either form is accepted, because a zero in front of a short code can also be read as the
    // first byte of a long one.
    const bool shortCode = d[0] == 0 && d[1] == 0 && d[2] == 1;
    const bool longCode = d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 1;
    EXPECT_TRUE(shortCode || longCode) << i;
    EXPECT_NE(d.back(), 0) << i;
    const uint64_t gapEnd = i + 1 < aus.size() ? aus[i + 1].offset : stream.size();
    // The units need not touch here, unlike in checkBoundaries(), but whatever lies between them
    // or after the last must be padding.
    for (uint64_t p = aus[i].offset + aus[i].size; p < gapEnd; ++p) EXPECT_EQ(stream[p], 0) << p;
  }
}

// ---- Hand-made H.265 streams ----

class HevcBoundaries : public ::testing::TestWithParam<BoundaryCase> {};

TEST_P(HevcBoundaries, Split) { checkBoundaries(VideoCodec::h265, GetParam()); }

// A segment with the first flag set opens a picture; the others continue it, and a single B slice
// marks the whole unit even if a P slice follows. In "seiAndAud" the suffix SEI (type 40) stays
// with the picture before it, while the prefix SEI (39) and the delimiter (35) open new units at
// NAL units 6 and 8. Type 21 is a CRA picture and counts as sync, and the end-of-sequence unit
// (36) stays with it.
INSTANTIATE_TEST_SUITE_P(
    Streams, HevcBoundaries,
    ::testing::Values(
        BoundaryCase{"slicesOfOnePicture",
                     {hevcVps(), hevcSps({}), hevcPps(false, 0), hevcSlice({.type = kIdrWRadl, .sliceType = kI}),
                      hevcSlice({.type = kIdrWRadl, .first = false, .address = 7, .sliceType = kI}),
                      hevcSlice({.type = kTrailR, .sliceType = kP}),
                      hevcSlice({.type = kTrailR, .first = false, .address = 3, .sliceType = kB})},
                     {0, 5},
                     {true, false},
                     {false, true}},
        // The slice_type sits behind the reserved flags; a dependent segment
        // has none of its own.
        BoundaryCase{
            "extraBitsAndDependentSegments",
            {hevcVps(), hevcSps({}), hevcPps(true, 2),
             hevcSlice({.type = kIdrWRadl, .extraBits = 2, .extraValue = 1, .sliceType = kI}),
             hevcSlice({.type = kIdrWRadl, .first = false, .address = 9, .dependent = true, .dependentFlag = true}),
             hevcSlice({.type = kTrailR, .extraBits = 2, .extraValue = 1, .sliceType = kB}),
             hevcSlice({.type = kTrailR,
                        .first = false,
                        .address = 4,
                        .dependentFlag = true,
                        .extraBits = 2,
                        .extraValue = 1,
                        .sliceType = kP})},
            {0, 5},
            {true, false},
            {false, true}},
        BoundaryCase{
            "seiAndAud",
            {hevcNal(35, BitWriter().u(2, 3)), hevcVps(), hevcSps({}), hevcPps(false, 0),
             hevcSlice({.type = kIdrWRadl, .sliceType = kI}), hevcNal(40, BitWriter().bytes({1, 1, 0})),
             hevcNal(39, BitWriter().bytes({5, 1, 0})), hevcSlice({.type = kTrailR, .sliceType = kP}),
             hevcNal(35, BitWriter().u(2, 3)), hevcSlice({.type = 21, .sliceType = kI}), hevcNal(36, BitWriter())},
            {0, 6, 8},
            {true, false, true},
            {false, false, false}}),
    [](const auto& info) { return std::string(info.param.name); });

// addressBits and lastCtb are worked out by hand from the size before the window is applied, and
// must be changed along with sps.
struct HevcSizeCase {
  const char* name;
  HevcSpsSpec sps;
  uint32_t width;
  uint32_t height;
  uint32_t addressBits;
  uint32_t lastCtb;
};

void PrintTo(const HevcSizeCase& c, std::ostream* os) { *os << c.name; }

class HevcPictureSize : public ::testing::TestWithParam<HevcSizeCase> {};

// The size comes from the SPS, and a slice at the last coding tree block
// (whose address length the SPS fixes) still shows its B type.
TEST_P(HevcPictureSize, FromSps) {
  const HevcSizeCase& c = GetParam();
  // The first slice is I, so the B flag can come only from the second. If its address were read
  // with the wrong length, the slice type would be taken from the wrong bits.
  const auto stream = concat(
      {hevcVps(), hevcSps(c.sps), hevcPps(false, 0), hevcSlice({.type = kIdrWRadl, .sliceType = kI}),
       hevcSlice(
           {.type = kTrailR, .first = false, .address = c.lastCtb, .addressBits = c.addressBits, .sliceType = kB})});
  AnnexBSplitter splitter(VideoCodec::h265, stream);
  const auto au = splitter.next();
  ASSERT_TRUE(au);
  ASSERT_FALSE(splitter.error()) << splitter.error()->message;
  EXPECT_EQ(splitter.width(), c.width);
  EXPECT_EQ(splitter.height(), c.height);
  EXPECT_TRUE(au->bFrame);
  // Both slices belong to one picture, so nothing may follow the first unit.
  EXPECT_FALSE(splitter.next());
}

// Coding tree blocks at the edge count in full, and the address takes as many bits as are needed
// to number them. "plain" has 64-pixel blocks: 5 * 4 = 20, so the last is 19 and 5 bits suffice.
// "window1080p" has 16-pixel blocks: 120 * 68 = 8160, needing 13 bits. "windowLeftRight" has
// 32-pixel blocks: 11 * 8 = 88, needing 7 bits. Window offsets count in steps of 2 pixels, so 336
// - (4 + 4) * 2 = 320.
INSTANTIATE_TEST_SUITE_P(
    Sps, HevcPictureSize,
    ::testing::Values(
        HevcSizeCase{"plain", {}, 320, 240, 5, 19},
        HevcSizeCase{"window1080p",
                     {.width = 1920, .height = 1088, .window = {0, 0, 0, 4}, .ctbLog2Diff = 1, .maxSubLayersMinus1 = 2},
                     1920,
                     1080,
                     13,
                     8159},
        HevcSizeCase{"windowLeftRight", {.width = 336, .window = {4, 4, 0, 0}, .ctbLog2Diff = 2}, 320, 240, 7, 87}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mp4rec::test
