/*
 * Opens muxer instances through the MP4MUX entry and checks what the open leaves behind: the bytes
 * at the file's start, the track slots, how the cache block is divided, the stream parameters and
 * the first size estimate. Sources are put into m_video and m_audio first, because openParam and
 * openWith build the open record from them. Expectations are then read straight from the instance,
 * its tracks and the output bytes. Failure tests arm a failing callback before the open and
 * compare the error text, which begins with the innermost message and appends the calling
 * functions after '<'.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <array>
#include <cstring>
#include <filesystem>

#include "common/mp4mux_log.h"
#include "engine/mux_open.h"
#include "engine/recording/mux_harness.h"

namespace mp4mux_test {
namespace {

// The ftyp box takes 20 bytes and free takes 16, so the mdat head starts at 36 and ends at 44. The
// mdat size is still zero at this point.
const Bytes kFileStartNoBrands = {0,   0,   0,   20,  'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 0, 0,
                                  'i', 's', 'o', 'm',                                                      // ftyp
                                  0,   0,   0,   16,  'f', 'r', 'e', 'e', 0,   0,   0,   0,   0, 0, 0, 0,  // free
                                  0,   0,   0,   0,   'm', 'd', 'a', 't'};                                 // mdat head

using OpenTest = MuxHarness;

// Without a brand record the major brand is isom, listed once more as the compatible brand, and
// the brand kind stays 0.
TEST_F(OpenTest, FileStartWithoutBrandRecord) {
  m_video = {videoSource(1, "avc1")};
  ASSERT_EQ(openWith(), 0);
  EXPECT_EQ(outputBytes(), kFileStartNoBrands);
  EXPECT_EQ(inst()->s64MdatPos, 36);
  EXPECT_EQ(inst()->u32BrandKind, 0u);
  EXPECT_EQ(errorCode(), 0);
}

// Four compatible brands make ftyp 8 + 8 + 4 * 4 = 32 bytes, so with the 16 bytes of free the mdat
// head moves to 48. The minor version 0x200 is written big endian as 0, 0, 2, 0.
TEST_F(OpenTest, FileStartWithTheComponentsBrandRecord) {
  m_video = {videoSource(1, "avc1")};
  uint32_t brands[] = {fourcc("mp42"), fourcc("isom"), fourcc("iso2"), fourcc("mp41")};
  MuxFtypInfo ftyp{fourcc("mp42"), 0x200, 4, brands};
  MuxOpenParam p = openParam();
  p.pstFtypInfo = &ftyp;
  ASSERT_EQ(open(p), 0);
  const Bytes expected = {0,   0,   0,   32,  'f', 't', 'y', 'p', 'm', 'p', '4', '2', 0,   0, 2,   0,   'm', 'p', '4',
                          '2', 'i', 's', 'o', 'm', 'i', 's', 'o', '2', 'm', 'p', '4', '1', 0, 0,   0,   16,  'f', 'r',
                          'e', 'e', 0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0, 'm', 'd', 'a', 't'};
  EXPECT_EQ(outputBytes(), expected);
  EXPECT_EQ(inst()->s64MdatPos, 48);
  // The first sample follows the mdat head.
  ASSERT_EQ(putVideo(Bytes(10, 0x65), 0, true), 0);
  // The chunk offset is read as 64 bits, the width the stco table holds here: 48 + 8 = 56.
  EXPECT_EQ(be64At(tableBytes(track(MUX_STREAM_VIDEO, 1)->pstStco), 0), 56u);
}

TEST_F(OpenTest, FirstSampleOfTheDefaultStartLandsAt44) {
  m_video = {videoSource(1, "avc1")};
  ASSERT_EQ(openWith(), 0);
  ASSERT_EQ(putVideo(Bytes(10, 0x65), 0, true), 0);
  EXPECT_EQ(be64At(tableBytes(track(MUX_STREAM_VIDEO, 1)->pstStco), 0), 44u);
}

// One brand record and the result expected from it. The box size is not listed, since the test
// derives it from expectedFtyp plus the 8 bytes of size and type.
struct BrandCase {
  const char* name;
  uint32_t u32Major;
  std::vector<uint32_t> brands;
  Bytes expectedFtyp;  // from the major brand on
  uint32_t u32Kind;
};

// GoogleTest finds PrintTo through the parameter's namespace and uses it in failure output, where
// it would otherwise dump the raw bytes of the struct.
void PrintTo(const BrandCase& c, std::ostream* os) { *os << c.name; }

class BrandKindTest : public MuxHarness, public ::testing::WithParamInterface<BrandCase> {};

TEST_P(BrandKindTest, KindAndBrandsWritten) {
  const BrandCase& c = GetParam();
  m_audio = {audioSource(1, 0xAAC0)};
  // The record takes a pointer to brands that may be written to, while the parameter is const, so
  // a local copy is passed. It has to live until the open has returned.
  std::vector<uint32_t> brands = c.brands;
  MuxFtypInfo ftyp{c.u32Major, 0, static_cast<uint32_t>(brands.size()), brands.empty() ? nullptr : brands.data()};
  MuxOpenParam p = openParam();
  p.pstFtypInfo = &ftyp;
  ASSERT_EQ(open(p), 0);
  const Bytes out = outputBytes();
  const uint32_t u32Size = be32At(out, 0);
  // An assertion that ends the test here keeps the range in the next check inside the output when
  // the box size is wrong.
  ASSERT_EQ(u32Size, 8 + c.expectedFtyp.size());
  EXPECT_EQ(Bytes(out.begin() + 8, out.begin() + u32Size), c.expectedFtyp);
  EXPECT_EQ(inst()->u32BrandKind, c.u32Kind);
}

// The kind follows the brands in list order, and a later one replaces an earlier one until qt is
// met, which fixes it at 1. So 3gp4, qt, 3g2a gives 1, while 3gp4, 3g2a gives 4. An empty list is
// written as the major brand repeated, and a major brand of 0 becomes isom while the given list is
// kept.
INSTANTIATE_TEST_SUITE_P(
    Brands, BrandKindTest,
    ::testing::Values(
        BrandCase{"QtWithoutList", fourcc("qt  "), {}, {'q', 't', ' ', ' ', 0, 0, 0, 0, 'q', 't', ' ', ' '}, 1},
        BrandCase{"IsomWithoutList", fourcc("isom"), {}, {'i', 's', 'o', 'm', 0, 0, 0, 0, 'i', 's', 'o', 'm'}, 0},
        BrandCase{"MajorZeroIsIsom", 0, {fourcc("mp41")}, {'i', 's', 'o', 'm', 0, 0, 0, 0, 'm', 'p', '4', '1'}, 0},
        BrandCase{"FirstQtFixesKind",
                  fourcc("isom"),
                  {fourcc("3gp4"), fourcc("qt  "), fourcc("3g2a")},
                  {'i', 's', 'o', 'm', 0, 0, 0, 0, '3', 'g', 'p', '4', 'q', 't', ' ', ' ', '3', 'g', '2', 'a'},
                  1},
        BrandCase{"LaterBrandOverrides",
                  fourcc("MSNV"),
                  {fourcc("3gp4"), fourcc("3g2a")},
                  {'M', 'S', 'N', 'V', 0, 0, 0, 0, '3', 'g', 'p', '4', '3', 'g', '2', 'a'},
                  4},
        // A brand word ends at its first zero byte.
        BrandCase{"ShortBrand",
                  fourcc("isom"),
                  {MP4MUX_FOURCC('a', 'b', 0, 'd')},
                  {'i', 's', 'o', 'm', 0, 0, 0, 0, 'a', 'b'},
                  0}),
    [](const auto& info) { return std::string(info.param.name); });

// The flags decide whether a source counts as declared, not the stream records: a video source is
// present here, but with u32Flags at 0 the open ends before the output file is touched.
TEST_F(OpenTest, NoStreamDeclaredCreatesNoFile) {
  m_video = {videoSource(1, "avc1")};
  MuxOpenParam p = openParam();
  p.u32Flags = 0;
  EXPECT_EQ(open(p), MP4M_ERR_NO_STREAM);
  EXPECT_EQ(errorText(), "stream does not exist");
  EXPECT_FALSE(fileExists(m_sOut));
  EXPECT_EQ(callCount(Call::Open), 0u);
}

// The count of failCall starts at 1, so the very first open call fails. The trail has a single
// caller because mux_open reports this error itself.
TEST_F(OpenTest, OutputFileThatCannotBeCreated) {
  m_video = {videoSource(1, "avc1")};
  failCall(Call::Open, 1);
  EXPECT_EQ(openWith(), AV_ERR_FILE_OPEN);
  EXPECT_EQ(errorText(), "cannot create output file<mux_open");
}

// The cache block is the first allocation of the open and comes after the output file was opened.
// The failed open therefore leaves a file for destroy to close, which the comparison of the two
// call counts shows.
TEST_F(OpenTest, CacheBlockThatCannotBeAllocated) {
  m_video = {videoSource(1, "avc1")};
  failCall(Call::Alloc, 1);
  EXPECT_EQ(openWith(), AV_ERR_INSUFFICIENT_MEMORY);
  EXPECT_EQ(errorText(), "Insufficient memory to allocate of pbyCodecPrivate<mux_open");
  destroy();
  EXPECT_EQ(callCount(Call::Close), callCount(Call::Open));  // the output file is closed again
}

// The output cache and the tables take this size once apiece, so 0x80000000 would add up to 2^32,
// which wraps to 0 in 32 bits. The size has to be refused before the file is created, or a
// rejected open would leave an empty file behind.
TEST_F(OpenTest, OversizedCacheIsRefusedBeforeTheFileExists) {
  m_video = {videoSource(1, "avc1")};
  EXPECT_EQ(openWith(0x80000000u), AV_ERR_INVALID_PARAMETER);
  EXPECT_EQ(errorText(), "invalid cache size<mux_open");
  EXPECT_FALSE(fileExists(m_sOut));
}

TEST_F(OpenTest, TrackAllocationFailureTrail) {
  m_video = {videoSource(1, "avc1")};
  failCall(Call::Alloc, 2);  // the cache block, then the track
  EXPECT_EQ(openWith(), AV_ERR_INSUFFICIENT_MEMORY);
  EXPECT_EQ(errorText(), "Insufficient memory of add_track<set_info_parameters<mux_open");
}

// The same failure as for a video track, but the trail names set_audio_tracks, so the text tells
// which kind of source failed.
TEST_F(OpenTest, AudioTrackFailureTrail) {
  m_audio = {audioSource(1, 0xAAC0)};
  failCall(Call::Alloc, 2);
  EXPECT_EQ(openWith(), AV_ERR_INSUFFICIENT_MEMORY);
  EXPECT_EQ(errorText(), "Insufficient memory of add_track<set_audio_tracks<mux_open");
}

struct BadIdCase {
  const char* name;
  uint32_t u32Id;
};

void PrintTo(const BadIdCase& c, std::ostream* os) { *os << c.name; }

// Covers both edges of the id range. Ids run from 1 to 31, because id n prefers slot n - 1 and
// there are 31 slots.
class TrackIdTest : public MuxHarness, public ::testing::WithParamInterface<BadIdCase> {};

TEST_P(TrackIdTest, IdOutsideTheSlotsIsRefused) {
  m_video = {videoSource(GetParam().u32Id, "avc1")};
  EXPECT_EQ(openWith(), AV_ERR_INVALID_PARAMETER);
  EXPECT_EQ(errorText(), "invalid track id: must be 1 to 31(add_track)<set_info_parameters<mux_open");
  // The instance outlives a failed open, so it can still be asked for its error text and track
  // count.
  EXPECT_EQ(inst()->u32TrackNum, 0u);
}

INSTANTIATE_TEST_SUITE_P(Ids, TrackIdTest, ::testing::Values(BadIdCase{"Zero", 0}, BadIdCase{"ThirtyTwo", 32}),
                         [](const auto& info) { return std::string(info.param.name); });

// Video ids 1 to 31 fill the slots. The audio id 5 is in range, so the refusal comes from the
// missing slot and not from the id check, and the 31 tracks already added stay counted.
TEST_F(OpenTest, ThirtySecondSourceIsRefused) {
  for (uint32_t id = 1; id <= 31; ++id) m_video.push_back(videoSource(id, "avc1"));
  m_audio = {audioSource(5, 0xAAC0)};
  EXPECT_EQ(openWith(0), AV_ERR_INVALID_PARAMETER);
  EXPECT_EQ(errorText(), "too many tracks: at most 31(add_track)<set_audio_tracks<mux_open");
  EXPECT_EQ(inst()->u32TrackNum, 31u);
}

// Ids are unique only within a kind. Both sources prefer slot 0, the video track gets it and the
// audio track moves to slot 1. A frame is then matched by kind and id together, so the audio frame
// leaves the video track's sample count at 0.
TEST_F(OpenTest, SameIdInBothKindsUsesTwoSlots) {
  m_video = {videoSource(1, "avc1")};
  m_audio = {audioSource(1, 0xAAC0)};
  ASSERT_EQ(openWith(), 0);
  EXPECT_EQ(inst()->apstTrack[0]->u32StreamType, static_cast<uint32_t>(MUX_STREAM_VIDEO));
  EXPECT_EQ(inst()->apstTrack[1]->u32StreamType, static_cast<uint32_t>(MUX_STREAM_AUDIO));
  EXPECT_EQ(putAudio(Bytes(6, 0x21), 0), 0);
  EXPECT_EQ(track(MUX_STREAM_AUDIO, 1)->u32SampleCount, 1u);
  EXPECT_EQ(track(MUX_STREAM_VIDEO, 1)->u32SampleCount, 0u);
}

// Id 5 prefers slot 4, which the video track took first. The audio track goes to the lowest free
// slot, 0, and not to the next one after 4, so a slot index must not be turned back into an id.
TEST_F(OpenTest, TakenPreferredSlotFallsToFirstFree) {
  m_video = {videoSource(5, "avc1")};
  m_audio = {audioSource(5, 0xAAC0)};
  ASSERT_EQ(openWith(), 0);
  EXPECT_EQ(inst()->apstTrack[4]->u32StreamType, static_cast<uint32_t>(MUX_STREAM_VIDEO));
  EXPECT_EQ(inst()->apstTrack[0]->u32StreamType, static_cast<uint32_t>(MUX_STREAM_AUDIO));
}

// A repeated id is not an error: the open succeeds but stops reading the video list there. Source
// 2 is therefore not added either, although its id is free.
TEST_F(OpenTest, RepeatedVideoIdEndsTheVideoList) {
  m_video = {videoSource(1, "avc1"), videoSource(1, "avc1"), videoSource(2, "avc1")};
  ASSERT_EQ(openWith(), 0);
  EXPECT_EQ(inst()->u32TrackNum, 1u);
}

struct FourccCase {
  const char* name;
  char szIn[5];
  char szOut[5];
};

void PrintTo(const FourccCase& c, std::ostream* os) { *os << c.name; }

// Checks the mapping from the source's fourcc to the sample entry type. The arrays hold five chars
// because videoSource and fourcc take a four-letter literal with its terminator.
class VideoFourccTest : public MuxHarness, public ::testing::WithParamInterface<FourccCase> {};

TEST_P(VideoFourccTest, SampleEntryType) {
  const FourccCase& c = GetParam();
  m_video = {videoSource(1, c.szIn)};
  ASSERT_EQ(openWith(), 0);
  EXPECT_EQ(track(MUX_STREAM_VIDEO, 1)->u32Fourcc, fourcc(c.szOut));
}

// The spelling's case does not matter for H264, and Avc1 ends up as avc1 too. XVID is stored under
// the general mp4v type.
INSTANTIATE_TEST_SUITE_P(Codecs, VideoFourccTest,
                         ::testing::Values(FourccCase{"H264", "H264", "avc1"}, FourccCase{"h264", "h264", "avc1"},
                                           FourccCase{"HEVC", "HEVC", "hvc1"}, FourccCase{"MP4V", "MP4V", "mp4v"},
                                           FourccCase{"XVID", "XVID", "mp4v"}, FourccCase{"Avc1", "Avc1", "avc1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// With both kinds present the video tables get 60 percent of the table cache and the audio tables
// 40 percent, rounded down to a multiple of 4. For 65536 that is 39321.6 to 39320 and 26214.4 to
// 26212.
TEST_F(OpenTest, TableSharesOfTheCache) {
  struct Case {
    uint32_t u32Cache;
    uint32_t u32Video;
    uint32_t u32Audio;
  };
  for (const Case& c : {Case{524288, 314572, 209712}, Case{65536, 39320, 26212}}) {
    SCOPED_TRACE(c.u32Cache);
    // An instance is opened once, so the second size needs a harness taken down and set up again.
    // The last one is left for the fixture's own TearDown.
    TearDown();
    SetUp();
    m_video = {videoSource(1, "avc1")};
    m_audio = {audioSource(2, 0xAAC0)};
    ASSERT_EQ(openWith(c.u32Cache), 0);
    EXPECT_EQ(inst()->u32OutCacheSize, c.u32Cache);
    EXPECT_EQ(inst()->u32TableCacheSize, c.u32Cache);
    EXPECT_EQ(inst()->u32VideoTableShare, c.u32Video);
    EXPECT_EQ(inst()->u32AudioTableShare, c.u32Audio);
    // One block holds the output cache first, then the video share, then the audio share. The
    // first stco table of a kind begins exactly where that kind's share begins, so these pointers
    // belong to the block and must not be freed singly.
    EXPECT_EQ(inst()->pbyVideoTableMem, inst()->pbyCacheMem + c.u32Cache);
    EXPECT_EQ(inst()->pbyAudioTableMem, inst()->pbyVideoTableMem + c.u32Video);
    EXPECT_EQ(track(MUX_STREAM_VIDEO, 1)->pstStco->stBs.pbyCache, inst()->pbyVideoTableMem);
    EXPECT_EQ(track(MUX_STREAM_AUDIO, 2)->pstStco->stBs.pbyCache, inst()->pbyAudioTableMem);
  }
}

// Without video the audio tables get the whole table cache, split evenly by track: 4096 / 2 =
// 2048. The share is per track, so the second track's tables begin 2048 bytes after the first's.
TEST_F(OpenTest, AudioOnlyTablesFollowTheOutputCache) {
  m_audio = {audioSource(1, 0xAAC0), audioSource(2, 0x0001)};
  ASSERT_EQ(openWith(4096), 0);
  EXPECT_EQ(inst()->u32AudioTableShare, 2048u);
  EXPECT_EQ(inst()->pbyAudioTableMem, inst()->pbyCacheMem + 4096);
  EXPECT_EQ(track(MUX_STREAM_AUDIO, 2)->pstStco->stBs.pbyCache, inst()->pbyAudioTableMem + 2048);
}

// Offsets are counted from the start of the video share, in the order in which the test lists the
// tables.
struct SliceCase {
  const char* name;
  uint32_t u32Options;
  std::array<uint32_t, 5> offsets;  // stco, stsz, stts, stss, ctts
  std::array<uint32_t, 5> sizes;
};

void PrintTo(const SliceCase& c, std::ostream* os) { *os << c.name; }

class VideoSliceTest : public MuxHarness, public ::testing::WithParamInterface<SliceCase> {};

TEST_P(VideoSliceTest, SlicesOfAShare) {
  const SliceCase& c = GetParam();
  m_video = {videoSource(1, "avc1")};
  ASSERT_EQ(openWith(30000, c.u32Options), 0);
  // A single video track owns the whole table cache, so the expected slices can be worked out from
  // 30000 directly.
  ASSERT_EQ(inst()->u32VideoTableShare, 30000u);
  MuxTrack* t = track(MUX_STREAM_VIDEO, 1);
  const SampleTable* tables[] = {t->pstStco, t->pstStsz, t->pstStts, t->pstStss, t->pstCtts};
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tables[i]->stBs.pbyCache - inst()->pbyVideoTableMem, static_cast<ptrdiff_t>(c.offsets[i]));
    EXPECT_EQ(tables[i]->stBs.u32CacheSize, c.sizes[i]);
    // The flag marks a cache lent by the caller, here a slice of the instance's block, as opposed
    // to one the stream allocated for itself.
    EXPECT_EQ(tables[i]->stBs.u32Flags, static_cast<uint32_t>(BS_FLAG_CALLER_CACHE));
  }
  // Both run tables start at -1 entries and not at 0, so code that reads the count before the
  // first frame has to expect a negative value.
  EXPECT_EQ(t->pstStts->s32EntryNum, -1);
  EXPECT_EQ(t->pstCtts->s32EntryNum, -1);
}

// stco, stsz, stts and stss are weighted 5, 5, 4 and 1. Without the ctts option the divisor is 15:
// 30000 * 5 / 15 = 10000. With it ctts adds another 4, so the divisor is 19: 30000 * 5 / 19 =
// 7894.7, rounded down to a multiple of 4, gives 7892. The five slices then add up to 29984, and
// the 16 bytes left from rounding stay unused.
INSTANTIATE_TEST_SUITE_P(
    Splits, VideoSliceTest,
    ::testing::Values(SliceCase{"Plain", 0, {0, 10000, 20000, 28000, 30000}, {10000, 10000, 8000, 2000, 8000}},
                      SliceCase{
                          "WithCtts", MUX_OPT_CTTS, {0, 7892, 15784, 22096, 23672}, {7892, 7892, 6312, 1576, 6312}}),
    [](const auto& info) { return std::string(info.param.name); });

// An audio share is cut into three equal slices: 26212 / 3 = 8737.3, rounded down to a multiple of
// 4, is 8736. The stss and ctts pointers stay null for audio, so code that walks a track's tables
// has to test them first.
TEST_F(OpenTest, AudioSlicesAndNoVideoOnlyTables) {
  m_video = {videoSource(1, "avc1")};
  m_audio = {audioSource(2, 0xAAC0)};
  ASSERT_EQ(openWith(65536), 0);
  MuxTrack* a = track(MUX_STREAM_AUDIO, 2);
  EXPECT_EQ(a->pstStco->stBs.u32CacheSize, 8736u);
  EXPECT_EQ(a->pstStsz->stBs.pbyCache, a->pstStco->stBs.pbyCache + 8736);
  EXPECT_EQ(a->pstStts->stBs.pbyCache, a->pstStco->stBs.pbyCache + 2 * 8736);
  EXPECT_EQ(a->pstStts->stBs.u32CacheSize, 8736u);
  EXPECT_EQ(a->pstStss, nullptr);
  EXPECT_EQ(a->pstCtts, nullptr);
}

// A cache size of 0 means no shared block at all. The streams then hold a one-byte cache without
// the caller-cache flag, and the file start must come out the same as with a large cache.
TEST_F(OpenTest, WithoutCacheEveryTableHasAOneByteCache) {
  m_video = {videoSource(1, "avc1")};
  ASSERT_EQ(openWith(0), 0);
  EXPECT_EQ(inst()->pbyCacheMem, nullptr);
  MuxTrack* t = track(MUX_STREAM_VIDEO, 1);
  for (const SampleTable* s : {t->pstStco, t->pstStsz, t->pstStts, t->pstStss, t->pstCtts}) {
    EXPECT_EQ(s->stBs.u32CacheSize, 1u);
    EXPECT_EQ(s->stBs.u32Flags, 0u);
  }
  EXPECT_EQ(inst()->stOutBs.u32CacheSize, 1u);
  EXPECT_EQ(outputBytes(), kFileStartNoBrands);
}

// The stco slice would be 8 * 5 / 15 = 2.67 bytes, which rounds down to 0. A size of 0 asked for
// by the caller is accepted, but one that comes from rounding is refused.
TEST_F(OpenTest, SliceRoundingToNothingFailsTheOpen) {
  m_video = {videoSource(1, "avc1")};
  EXPECT_EQ(openWith(8), AV_ERR_INVALID_PARAMETER);
  EXPECT_EQ(errorText(), "invalid cache size<init_stco_table<set_info_parameters<mux_open");
}

// A spill name is made of the kind's letter, the table, the source's id and the output file's
// name. The id comes from the source and not from the slot, and it keeps the files of several
// tracks apart.
TEST_F(OpenTest, SpillFileNames) {
  m_video = {videoSource(1, "avc1")};
  m_audio = {audioSource(3, 0xAAC0)};
  m_sOut = m_dir.path() + "/A.mp4";
  ASSERT_EQ(openWith(), 0);
  MuxTrack* v = track(MUX_STREAM_VIDEO, 1);
  MuxTrack* a = track(MUX_STREAM_AUDIO, 3);
  EXPECT_STREQ(v->pstStco->szPath, "/v_stco_1_A.mp4.tmp");
  EXPECT_STREQ(v->pstStsz->szPath, "/v_stsz_1_A.mp4.tmp");
  EXPECT_STREQ(v->pstStts->szPath, "/v_stts_1_A.mp4.tmp");
  EXPECT_STREQ(v->pstCtts->szPath, "/v_ctts_1_A.mp4.tmp");
  EXPECT_STREQ(v->pstStss->szPath, "/v_stss_1_A.mp4.tmp");
  EXPECT_STREQ(a->pstStco->szPath, "/a_stco_3_A.mp4.tmp");
  EXPECT_STREQ(a->pstStts->szPath, "/a_stts_3_A.mp4.tmp");
  // The stream points at the table's own path buffer instead of holding a copy, so the table has
  // to stay in place as long as its stream is in use.
  EXPECT_EQ(v->pstStts->stBs.pszFileName, v->pstStts->szPath);
}

// An output name without a slash yields spill names without the output file's name in them, so
// just the kind, the table and the id tell them apart.
TEST_F(OpenTest, SpillFileNameWithoutDirectory) {
  m_video = {videoSource(1, "avc1"), videoSource(2, "avc1")};
  const std::string sCwd = std::filesystem::current_path();
  std::filesystem::current_path(m_dir.path());
  m_sOut = "A.mp4";
  const int32_t r = openWith();
  // The working directory belongs to the whole process. It is restored before the assertion, which
  // would otherwise return early and leave later tests in the temporary directory.
  std::filesystem::current_path(sCwd);
  ASSERT_EQ(r, 0);
  EXPECT_STREQ(track(MUX_STREAM_VIDEO, 2)->pstStts->szPath, "/v_stts_2.tmp");
}

// The output name has 244 characters. With "/v_stco_1_" in front and ".tmp" behind, the spill name
// grows to 258, which the path buffer cannot hold. The open fails instead of cutting the name
// short, since a cut name could collide with another.
TEST_F(OpenTest, SpillFileNameThatDoesNotFitIsRefused) {
  m_video = {videoSource(1, "avc1")};
  m_sOut = m_dir.path() + "/" + std::string(240, 'n') + ".mp4";
  EXPECT_EQ(openWith(), AV_ERR_INVALID_PARAMETER);
  EXPECT_EQ(errorText(), "spill file name too long<init_stco_table<set_info_parameters<mux_open");
}

// A video track gets a time scale of 1000, while an audio track takes its sample rate. The
// language was not set, so it is recorded as "und".
TEST_F(OpenTest, StreamParametersAndLanguage) {
  const Bytes config = {1, 2, 3};
  m_video = {videoSource(1, "avc1", &config)};
  m_video[0].u32VideoExtra = 77;
  m_audio = {audioSource(2, 0x0001, 16000, 1)};
  ASSERT_EQ(openWith(), 0);
  MuxTrack* v = track(MUX_STREAM_VIDEO, 1);
  MuxTrack* a = track(MUX_STREAM_AUDIO, 2);
  EXPECT_EQ(v->u32TimeScale, 1000u);
  EXPECT_EQ(v->u32Width, 320u);
  EXPECT_EQ(v->u32VideoExtra, 77u);
  ASSERT_EQ(v->u32CodecPrivateSize, 3u);
  EXPECT_NE(v->pbyCodecPrivate, config.data());  // a copy of its own
  EXPECT_EQ(Bytes(v->pbyCodecPrivate, v->pbyCodecPrivate + 3), config);
  EXPECT_EQ(v->u32MinBitrate, 0xFFFFFFFFu);
  EXPECT_EQ(a->u32TimeScale, 16000u);
  EXPECT_EQ(a->u32Channels, 1u);
  EXPECT_EQ(a->u32Language, 21956u);
  // Format tag 0x0001 is PCM, and its sample entry type is sowt, the little-endian one.
  EXPECT_EQ(a->u32Fourcc, fourcc("sowt"));
  EXPECT_EQ(a->u32MinBitrate, 0xFFFFFFFFu);
}

// Three letters are packed into 15 bits, 5 bits apiece and counted from a = 1. For "eng" that is 5
// * 1024 + 14 * 32 + 7 = 5575, and for "und" 21 * 1024 + 14 * 32 + 4 = 21956.
TEST_F(OpenTest, LanguageCodes) {
  struct Case {
    std::array<uint8_t, 3> lang;
    uint32_t packed;
  };
  // "eng" packs to 5575; a source naming no language is recorded as "und".
  for (const Case& c : {Case{{'e', 'n', 'g'}, 5575u}, Case{{0, 0, 0}, 21956u}, Case{{'u', 'n', 'd'}, 21956u}}) {
    m_video = {videoSource(1, "avc1")};
    m_audio = {audioSource(2, 0x0001, 16000, 1)};
    std::copy(c.lang.begin(), c.lang.end(), m_audio[0].abyLanguage);
    ASSERT_EQ(openWith(), 0);
    EXPECT_EQ(track(MUX_STREAM_AUDIO, 2)->u32Language, c.packed);
    destroy();
    // A new instance replaces the destroyed one for the next language. After the last round it is
    // left to TearDown.
    MuxCreateParam p = createParam();
    ASSERT_EQ(MP4MUX(MP4MUXOP_CREATE_INSTANCE, nullptr, &p, &m_hMux), 0);
  }
}

TEST_F(OpenTest, OptionBitsAndCreationTime) {
  m_video = {videoSource(1, "avc1")};
  MuxOpenParam p = openParam();
  // Bit 2 is set next to the named options to show that the open still succeeds and the four
  // options are still recognised.
  p.u32Options = MUX_OPT_STCO32 | MUX_OPT_CTTS | MUX_OPT_CPRT | MUX_OPT_UDTA | (1u << 2);
  // The month counts from 0, so 1 is February, and the fourth value is the weekday, not the hour.
  const uint32_t au32Time[7] = {2024, 1, 29, 4, 12, 0, 0};  // 2024-02-29 12:00:00
  std::copy(std::begin(au32Time), std::end(au32Time), p.au32Time);
  ASSERT_EQ(open(p), 0);
  EXPECT_EQ(inst()->s32Stco32, 1);
  EXPECT_EQ(inst()->s32UseCtts, 1);
  EXPECT_EQ(inst()->s32WriteCprt, 1);
  EXPECT_EQ(inst()->s32WriteUdta, 1);
  // The instance keeps seconds since 1904, the epoch of MP4 times. 1709208000 is the Unix time of
  // the date, and 2082844800 is the distance from 1904 to 1970.
  EXPECT_EQ(inst()->u64CreationTime, 1709208000u + 2082844800u);
  EXPECT_EQ(inst()->u32HasVideo, 1u);
  EXPECT_EQ(inst()->u32HasAudio, 0u);
}

struct EstimateCase {
  const char* name;
  std::vector<MuxStreamInfo> video;
  std::vector<MuxStreamInfo> audio;
  uint32_t u32Estimate;
};

void PrintTo(const EstimateCase& c, std::ostream* os) { *os << c.name; }

const Bytes kConfig30(30, 0x42);
const Bytes kConfig2 = {0x11, 0x90};
const Bytes kConfig200(200, 0x42);
const Bytes kQlcm = {'Q', 'L', 'C', 'M', 0};

// Checks the size expected for the moov box right after the open, before a sample adds to it.
class MoovEstimateTest : public MuxHarness, public ::testing::WithParamInterface<EstimateCase> {};

TEST_P(MoovEstimateTest, EstimateAfterFileStart) {
  m_video = GetParam().video;
  m_audio = GetParam().audio;
  ASSERT_EQ(openWith(), 0);
  EXPECT_EQ(inst()->u32MoovSizeEstimate, GetParam().u32Estimate);
}

// The sums are written as parts: 116 for the movie, a fixed amount per track (455 for video, 385
// for audio), then what the codec adds. A configuration of 30 bytes in its own box adds 8 + 30 =
// 38, hence 493 for avc1. An AAC configuration of 2 bytes sits in a descriptor box of 39, hence
// 424. AMR and H263 add a fixed amount whatever configuration is given.
INSTANTIATE_TEST_SUITE_P(
    Tracks, MoovEstimateTest,
    ::testing::Values(EstimateCase{"AvcAndAac",
                                   {videoSource(1, "avc1", &kConfig30)},
                                   {audioSource(2, 0xAAC0, 48000, 2, &kConfig2)},
                                   116 + 493 + 424},
                      EstimateCase{"AmrIgnoresConfig", {}, {audioSource(1, 0x0057, 8000, 1, &kConfig30)}, 116 + 402},
                      EstimateCase{"AacWithoutConfig", {}, {audioSource(1, 0xAAC0)}, 116 + 385 + 35},
                      // E(200): 200 + 2 + 2 + 2 + 34
                      EstimateCase{"Mp4vLongConfig", {videoSource(1, "mp4v", &kConfig200)}, {}, 116 + 455 + 240},
                      EstimateCase{"H263", {videoSource(1, "h263", &kConfig30)}, {}, 116 + 470},
                      EstimateCase{"OtherVideoGlbl", {videoSource(1, "vp08", &kConfig30)}, {}, 116 + 455 + 38},
                      EstimateCase{"PcmNoConfig", {}, {audioSource(1, 0x0001)}, 116 + 385},
                      EstimateCase{"QcelpQlcmIsEsds", {}, {audioSource(1, 0xCC00, 8000, 1, &kQlcm)}, 116 + 385 + 42},
                      EstimateCase{"QcelpPlain", {}, {audioSource(1, 0xCC00, 8000, 1)}, 116 + 399},
                      EstimateCase{"Ac3", {}, {audioSource(1, 0x2000)}, 116 + 396}),
    [](const auto& info) { return std::string(info.param.name); });

struct AudioEntryCase {
  const char* name;
  uint32_t u32Tag;
  const Bytes* pConfig;
  uint32_t u32Fourcc;
  uint32_t u32ObjectType;
};

void PrintTo(const AudioEntryCase& c, std::ostream* os) { *os << c.name; }

const Bytes kEvrc = {'E', 'V', 'R', 'C', 0};

// Checks which sample entry type and object type an audio format tag leads to. The object type is
// nonzero just for the cases stored as mp4a.
class AudioEntryTest : public MuxHarness, public ::testing::WithParamInterface<AudioEntryCase> {};

TEST_P(AudioEntryTest, TypeAndObjectType) {
  const AudioEntryCase& c = GetParam();
  m_audio = {audioSource(1, c.u32Tag, 8000, 1, c.pConfig)};
  ASSERT_EQ(openWith(), 0);
  EXPECT_EQ(track(MUX_STREAM_AUDIO, 1)->u32Fourcc, c.u32Fourcc);
  EXPECT_EQ(track(MUX_STREAM_AUDIO, 1)->u32ObjectType, c.u32ObjectType);
}

// For EVRC and QCELP the configuration decides: one that starts with the codec's name selects mp4a
// with a descriptor, and without it the plain type is used. Tag 2 is stored as the number itself,
// and an unknown tag falls back to the values of AAC.
INSTANTIATE_TEST_SUITE_P(Tags, AudioEntryTest,
                         ::testing::Values(AudioEntryCase{"Aac", 0xAAC0, nullptr, fourcc("mp4a"), 0x40},
                                           AudioEntryCase{"Mp3", 0x0055, nullptr, fourcc("mp4a"), 0x6B},
                                           AudioEntryCase{"EvrcInEsds", 0xCD01, &kEvrc, fourcc("mp4a"), 0xA0},
                                           AudioEntryCase{"EvrcPlain", 0xCD01, nullptr, fourcc("secb"), 0},
                                           AudioEntryCase{"QcelpQlcm", 0xCC00, &kQlcm, fourcc("mp4a"), 0xE1},
                                           AudioEntryCase{"AmrWb", 0x0058, nullptr, fourcc("sawb"), 0},
                                           AudioEntryCase{"Tag2", 0x0002, nullptr, 2u, 0},
                                           AudioEntryCase{"Unknown", 0x1234, nullptr, fourcc("mp4a"), 0x40}),
                         [](const auto& info) { return std::string(info.param.name); });

// The nested descriptors carry their sizes in groups of 7 bits, so a size from 128 on takes a
// second byte. From 100 to 113 bytes the payload grows by 13 but the box by 15, because both outer
// descriptors cross that limit.
TEST(EsdsSizeTest, SizesOfTheDescriptorBox) {
  EXPECT_EQ(muxEsdsBoxSize(0), 35u);
  EXPECT_EQ(muxEsdsBoxSize(2), 39u);
  EXPECT_EQ(muxEsdsBoxSize(100), 137u);  // d = 115, e = 123: all one-byte sizes
  EXPECT_EQ(muxEsdsBoxSize(113), 152u);  // d = 128 needs two bytes
}

TEST_F(OpenTest, FileStartWriteFailureTrail) {
  m_video = {videoSource(1, "avc1")};
  failCallOn(Call::Write, "out.mp4", 1, true);
  ASSERT_EQ(openWith(0), AV_ERR_FILE_WRITE);  // one-byte output cache: the second byte needs a write
  EXPECT_EQ(errorText(), "can't write file(bs_write_1byte)<write_ftyp_box<MuxBeginSource<mux_open");
}

TEST_F(OpenTest, FreePayloadFailurePrintsItsLine) {
  m_video = {videoSource(1, "avc1")};
  // The log mask is set through a call without a handle, so it is not tied to this instance. It is
  // cleared again before the checks to keep later tests quiet.
  SetPrintLogsMp4mIsom(1u << LOG_BIT_ERROR);
  // One-byte output cache: byte k (from 1) writes byte k - 1 out, so the
  // 28th write is the first payload byte of free.
  failCallOn(Call::Write, "out.mp4", 28, true);
  testing::internal::CaptureStdout();
  const int32_t r = openWith(0);
  const std::string out = testing::internal::GetCapturedStdout();
  SetPrintLogsMp4mIsom(0);
  EXPECT_EQ(r, AV_ERR_FILE_WRITE);
  EXPECT_EQ(errorText(), "can't write file(bs_write_bytes)<MuxBeginSource<mux_open");
  // The number in the brackets is a fixed part of the expected text, as are the colour codes
  // around the message.
  EXPECT_EQ(out, "\x1b[31m[MP4M_ISOM  1133]failed in av_bs_write_bytes\x1b[0m\n");
}

// Who frees the private box tables after the open: the instance once it
// took them (also when the open fails after that), else the caller, who
// asks the instance which it holds.
struct TakeCase {
  const char* name;
  uint32_t u32Flags;  // 0: no source declared
  uint32_t u32Cache;
  Call eFail;
  uint64_t u64FailNth;  // 0: nothing fails
  int32_t s32Open;
  bool bTaken;
};

void PrintTo(const TakeCase& c, std::ostream* os) { *os << c.name; }

class PrivBoxTakeTest : public MuxHarness, public ::testing::WithParamInterface<TakeCase> {};

// Runs an open that takes the tables or fails before or after that point, then frees them on
// whichever side holds them. A double free or a leak would show in the count of live bytes.
TEST_P(PrivBoxTakeTest, InstanceTellsWhetherItTookTheTables) {
  const TakeCase& c = GetParam();
  m_video = {videoSource(1, "avc1")};
  MuxOpenParam p = openParam(c.u32Cache);
  if (c.u32Flags == 0) p.u32Flags = 0;
  const MemCallbacks mem = memCallbacks();
  auto* pstTable = static_cast<PrivBoxTable*>(mem.pfnAlloc(sizeof(PrivBoxTable)));
  auto* pstEntry = static_cast<PrivBoxEntry*>(mem.pfnAlloc(sizeof(PrivBoxEntry)));
  *pstEntry = PrivBoxEntry{fourcc("meta"), nullptr, 0};
  *pstTable = PrivBoxTable{1, pstEntry, 256};
  p.u32PrivBoxTableNum = 1;
  p.pstPrivBoxTable = pstTable;
  // Armed after the two allocations above, so they do not count. Allocation 2 is again the track,
  // as in the tests without private boxes.
  if (c.u64FailNth != 0) failCall(c.eFail, c.u64FailNth);
  EXPECT_EQ(open(p), c.s32Open);
  // A value that is neither null nor the table shows that the query really writes its result, also
  // when the answer is null.
  PrivBoxTable* pstHeld = reinterpret_cast<PrivBoxTable*>(1);
  ASSERT_EQ(MP4MUX(MP4MUXOP_GET_PRIV_BOX_TABLE, m_hMux, nullptr, &pstHeld), 0);
  EXPECT_EQ(pstHeld, c.bTaken ? pstTable : nullptr);
  if (!c.bTaken) {
    mem.pfnFree(pstEntry);
    mem.pfnFree(pstTable);
  }
  destroy();
  // Nothing is left over.
  EXPECT_EQ(liveBytes(), 0u);
}

// The write failure needs a cache size of 0: with 65536 bytes the file start would stay in the
// cache and the open would not write. By then the tables are taken, whereas a failed track
// allocation comes earlier.
INSTANTIATE_TEST_SUITE_P(Cases, PrivBoxTakeTest,
                         ::testing::Values(TakeCase{"Opened", MUX_OPEN_HAS_VIDEO, 65536, Call::Alloc, 0, 0, true},
                                           TakeCase{"NoSource", 0, 65536, Call::Alloc, 0, MP4M_ERR_NO_STREAM, false},
                                           TakeCase{"TrackAllocationFails", MUX_OPEN_HAS_VIDEO, 65536, Call::Alloc, 2,
                                                    AV_ERR_INSUFFICIENT_MEMORY, false},
                                           TakeCase{"FileStartWriteFails", MUX_OPEN_HAS_VIDEO, 0, Call::Write, 1,
                                                    AV_ERR_FILE_WRITE, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A missing result pointer is reported in the instance's error text. A missing handle has no
// instance to record it, so that case shows up in the return code alone.
TEST_F(OpenTest, PrivBoxTableQueryNeedsItsPointer) {
  m_video = {videoSource(1, "avc1")};
  ASSERT_EQ(openWith(), 0);
  EXPECT_EQ(MP4MUX(MP4MUXOP_GET_PRIV_BOX_TABLE, m_hMux, nullptr, nullptr), AV_ERR_INVALID_PARAMETER);
  EXPECT_EQ(errorText(), "pParam2 is NULL");
  PrivBoxTable* pstHeld = nullptr;
  EXPECT_EQ(MP4MUX(MP4MUXOP_GET_PRIV_BOX_TABLE, nullptr, nullptr, &pstHeld), AV_ERR_INVALID_HANDLE);
}

}  // namespace
}  // namespace mp4mux_test
