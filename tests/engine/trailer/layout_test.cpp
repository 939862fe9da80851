// Synthetic recordings whose moov layout is pinned byte by byte: box sizes,
// time-to-sample runs and the end-time rule, composition offsets, codec
// boxes, header versions, user data, private boxes, logs and failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "common/mp4mux_log.h"
#include "engine/mux_trailer.h"
#include "engine/sample_table.h"
#include "engine/trailer/trailer_support.h"
#include "support/es_split.h"
#include "support/mp4_parse.h"
#include "support/test_callbacks.h"

namespace trailer_test {
namespace {

using Runs = std::vector<mp4::Run>;
using Bytes = std::vector<uint8_t>;

// Table memory for the recordings in this file unless a test passes another size.
constexpr uint32_t kCache = 1 << 16;
constexpr uint32_t kVideoId = 1;
constexpr uint32_t kAudioId = 2;
// A four-byte start code with four bytes behind it. It holds no parameter sets, which the test of
// the empty avcC relies on.
const Bytes kSlice = {0x00, 0x00, 0x00, 0x01, 0x65, 0xAA, 0xBB, 0xCC};

// One synthetic recording into a file of a temporary directory.
class Synthetic {
 public:
  // Only prepares the parameters. Streams are added with video() and audio(), and further changes
  // go through param(), all of them before open().
  explicit Synthetic(uint32_t u32Options = 0, uint32_t u32Cache = kCache)
      : m_recorder(fileCallbacks(m_dir.path())), m_open(openParam(m_dir.file("t.mp4"), u32Options, u32Cache)) {}

  // Attaches the video stream and returns the info that m_open points to, so a test can still
  // change it before open(), as the one that sets track id 3 does. m_open points into this object,
  // so a Synthetic must not be copied or moved.
  MuxStreamInfo& video(uint32_t u32Fourcc = MP4MUX_FOURCC('H', '2', '6', '4')) {
    m_video.u32TrackId = kVideoId;
    m_video.u32Width = 640;
    m_video.u32Height = 480;
    m_video.u32Fourcc = u32Fourcc;
    m_open.u32Flags |= MUX_OPEN_HAS_VIDEO;
    m_open.u32VideoNum = 1;
    m_open.pstVideo = &m_video;
    return m_video;
  }
  // Works like video() for the audio track. The samples are 16 bit, and the slot of id 2 comes
  // after that of the video track with id 1.
  MuxStreamInfo& audio(uint32_t u32FormatTag, uint32_t u32Rate, uint32_t u32Channels = 1) {
    m_audio.u32TrackId = kAudioId;
    m_audio.u32SampleRate = u32Rate;
    m_audio.u32BitsPerSample = 16;
    m_audio.u32Channels = u32Channels;
    m_audio.u32FormatTag = u32FormatTag;
    std::copy_n("und", 3, m_audio.abyLanguage);
    m_open.u32Flags |= MUX_OPEN_HAS_AUDIO;
    m_open.u32AudioNum = 1;
    m_open.pstAudio = &m_audio;
    return m_audio;
  }
  MuxOpenParam& param() { return m_open; }
  // A fatal failure in this helper, as in the others with ASSERT, leaves only the helper; the
  // calling test continues.
  void open() { ASSERT_EQ(m_recorder.open(m_open), 0) << m_recorder.lastError().pszText; }

  // Without cts the composition time equals the decoding time, which means an offset of 0. data is
  // taken by value because put is given a mutable pointer.
  void putVideo(uint32_t u32Time, uint32_t u32Flags = MUX_FRAME_SYNC, std::optional<uint32_t> cts = {},
                Bytes data = kSlice) {
    MuxFrame frame{
        data.data(), static_cast<uint32_t>(data.size()), MUX_STREAM_VIDEO, kVideoId, u32Time, cts.value_or(u32Time),
        u32Flags};
    ASSERT_EQ(m_recorder.put(frame), 0) << m_recorder.lastError().pszText;
  }
  // Tests that check mdat sizes and chunk offsets count on the 100 bytes of the default frame.
  void putAudio(uint32_t u32Time, Bytes data = Bytes(100, 0x5A)) {
    MuxFrame frame{data.data(), static_cast<uint32_t>(data.size()), MUX_STREAM_AUDIO, kAudioId, u32Time, u32Time, 0};
    ASSERT_EQ(m_recorder.put(frame), 0) << m_recorder.lastError().pszText;
  }
  // Returns the code unchecked, for tests that expect a failure or look at the instance between
  // finish and destroy.
  int32_t finish(uint32_t u32EndTime = 0) { return m_recorder.finish(u32EndTime); }
  // Finishes, destroys the instance and parses the file.
  void close(uint32_t u32EndTime = 0) {
    ASSERT_EQ(finish(u32EndTime), 0) << m_recorder.lastError().pszText;
    // The instance goes before the file is read, so load() sees the final file.
    m_recorder.destroy();
    load();
  }
  // Boxes hold offsets into m_file, so both are always replaced together.
  void load() {
    m_file = es::readFile(m_dir.file("t.mp4"));
    m_boxes = mp4::parseFile(m_file);
  }
  // For boxes that the test requires; find() returns null for a missing one instead. A path may
  // carry an index from 0, so moov/trak[1] is the second track.
  const mp4::Box& box(std::string_view path) const { return mp4::get(m_boxes, path); }
  const mp4::Box* find(std::string_view path) const { return mp4::find(m_boxes, path); }
  Runs runs(std::string_view path) const { return mp4::runs(m_file, box(path)); }
  std::vector<uint64_t> entries(std::string_view path) const { return mp4::entries(m_file, box(path)); }
  std::span<const uint8_t> file() const { return m_file; }
  uint32_t be8(uint64_t u64Offset) const { return mp4::be8(m_file, u64Offset); }
  uint32_t be32(uint64_t u64Offset) const { return mp4::be32(m_file, u64Offset); }
  uint64_t be64(uint64_t u64Offset) const { return mp4::be64(m_file, u64Offset); }
  Bytes bytes(uint64_t u64Offset, uint64_t n) const { return mp4::bytes(m_file, u64Offset, n); }
  Recorder& recorder() { return m_recorder; }
  const std::vector<mp4::Box>& boxes() const { return m_boxes; }

 private:
  // Declared before the recorder because the constructor takes paths from it. Members are
  // destroyed in reverse order, so the recorder is gone before the directory.
  TempDir m_dir;
  Recorder m_recorder;
  MuxOpenParam m_open;
  MuxStreamInfo m_video{};
  MuxStreamInfo m_audio{};
  Bytes m_file;
  std::vector<mp4::Box> m_boxes;
};

// Keeps the order of the boxes, so one comparison checks the sizes, the number and the sequence of
// the children. types() does the same for the type codes.
std::vector<uint64_t> sizes(const std::vector<mp4::Box>& boxes) {
  std::vector<uint64_t> out;
  for (const mp4::Box& b : boxes) out.push_back(b.u64Size);
  return out;
}

std::vector<std::string> types(const std::vector<mp4::Box>& boxes) {
  std::vector<std::string> out;
  for (const mp4::Box& b : boxes) out.push_back(b.type);
  return out;
}

// Each container is 8 bytes of header plus its children: stbl 8 + 52 + 28 + 40 + 32 + 24 = 184,
// minf 8 + 16 + 36 + 184 = 244, mdia 8 + 32 + 45 + 244 = 329, trak 8 + 92 + 329 = 429, moov 8 +
// 108 + 429 = 545.
TEST(TrailerLayout, PcmExampleMoovIs545Bytes) {
  Synthetic rec;
  rec.audio(1, 48000);
  rec.open();
  for (uint32_t t : {0u, 10u, 20u}) rec.putAudio(t);
  rec.close();
  EXPECT_EQ(types(rec.boxes()), (std::vector<std::string>{"ftyp", "free", "mdat", "moov"}));
  EXPECT_EQ(rec.box("mdat").u64Size, 8u + 300u);
  EXPECT_EQ(rec.box("moov").u64Size, 545u);
  EXPECT_EQ(sizes(rec.box("moov").children), (std::vector<uint64_t>{108, 429}));
  EXPECT_EQ(sizes(rec.box("moov/trak").children), (std::vector<uint64_t>{92, 329}));
  EXPECT_EQ(sizes(rec.box("moov/trak/mdia").children), (std::vector<uint64_t>{32, 45, 244}));
  EXPECT_EQ(sizes(rec.box("moov/trak/mdia/minf").children), (std::vector<uint64_t>{16, 36, 184}));
  const mp4::Box& stbl = rec.box("moov/trak/mdia/minf/stbl");
  EXPECT_EQ(types(stbl.children), (std::vector<std::string>{"stsd", "stsc", "co64", "stsz", "stts"}));
  EXPECT_EQ(sizes(stbl.children), (std::vector<uint64_t>{52, 28, 40, 32, 24}));
  // No end time is given, so the 20 ms between the first and last frame, 960 units at 48000 Hz,
  // are spread over all three samples: 960 / 3 = 320, not the 480 units between two frames.
  EXPECT_EQ(rec.runs("moov/trak/mdia/minf/stbl/stts"), (Runs{{3, 320}}));
  // Each frame is a chunk of its own. The media data starts at 44, after ftyp, free and the mdat
  // header, and each offset is 100 bytes further.
  EXPECT_EQ(rec.entries("moov/trak/mdia/minf/stbl/co64"), (std::vector<uint64_t>{44, 144, 244}));
  const mp4::Box& mdhd = rec.box("moov/trak/mdia/mdhd");
  EXPECT_EQ(rec.be32(mdhd.payload() + 12), 48000u);  // timescale
  EXPECT_EQ(rec.be32(mdhd.payload() + 16), 960u);    // duration: 20 ms
  const mp4::Box& hdlr = rec.box("moov/trak/mdia/hdlr");
  // After version, flags and a four-byte field comes the handler type at 8; twelve reserved bytes
  // later the name starts at 24 and ends with a zero.
  EXPECT_EQ(rec.bytes(hdlr.payload() + 8, 4), (Bytes{'s', 'o', 'u', 'n'}));
  EXPECT_EQ(rec.bytes(hdlr.payload() + 24, 13), (Bytes{'S', 'o', 'u', 'n', 'd', 'H', 'a', 'n', 'd', 'l', 'e', 'r', 0}));
}

// The expected runs are pairs of sample count and delta. Video deltas are in ms, and an end time
// of 0 means that none was given.
struct SttsCase {
  const char* pszName;
  std::vector<uint32_t> times;
  uint32_t u32EndTime;
  Runs expected;
};

// The times start at 0, so evenly(300, 40) ends at 11960 and not at 12000.
std::vector<uint32_t> evenly(uint32_t n, uint32_t step) {
  std::vector<uint32_t> t;
  for (uint32_t i = 0; i < n; ++i) t.push_back(i * step);
  return t;
}

void PrintTo(const SttsCase& c, std::ostream* os) { *os << c.pszName; }

class SttsRuns : public ::testing::TestWithParam<SttsCase> {};

TEST_P(SttsRuns, LastSampleFollowsTheEndTimeRule) {
  const SttsCase& c = GetParam();
  Synthetic rec;
  rec.video();
  rec.open();
  for (uint32_t t : c.times) rec.putVideo(t);
  rec.close(c.u32EndTime);
  const auto runs = rec.runs("moov/trak/mdia/minf/stbl/stts");
  EXPECT_EQ(runs, c.expected);
  // Whatever delta the last sample gets, the runs must cover each recorded frame exactly once.
  EXPECT_EQ(mp4::runSamples(runs), c.times.size());
}

// With an end time after the last frame, the last sample lasts until then: 70 - 33 = 37. An end
// time before the last frame gives 0, not a negative length. Without one, the delta before it is
// repeated, an odd 33 becoming 34, and a single frame has no delta to repeat and gets 0.
INSTANTIATE_TEST_SUITE_P(
    Trailer, SttsRuns,
    ::testing::Values(SttsCase{"RepeatedOddDeltaPlusOne", {0, 33}, 0, {{1, 33}, {1, 34}}},
                      SttsCase{"EndTimeLater", {0, 33}, 70, {{1, 33}, {1, 37}}},
                      SttsCase{"EndTimeBeforeLastFrame", {0, 33}, 20, {{1, 33}, {1, 0}}},
                      SttsCase{"SingleFrame", {0}, 0, {{1, 0}}},
                      SttsCase{"OneRunBecomesComputedEntry", evenly(300, 40), 0, {{300, 40}}},
                      SttsCase{"RoundedLastDelta", evenly(300, 33), 0, {{299, 33}, {1, 34}}},
                      // A first frame away from 0 leaves no sample counted twice.
                      SttsCase{"FirstFrameNotAtZero", {100, 133, 166, 200}, 0, {{2, 33}, {1, 34}, {1, 32}}},
                      SttsCase{"FirstFrameNotAtZeroSteady", {33, 66, 99, 132}, 165, {{4, 33}}}),
    [](const ::testing::TestParamInfo<SttsCase>& info) { return std::string(info.param.pszName); });

// Runs that count a sample more than the track has (a frame whose entries
// were made but which was not counted) are trimmed to the sample count.
TEST(TrailerLayout, SttsRunsCountingTooManySamplesAreTrimmed) {
  Synthetic rec;
  rec.video();
  rec.open();
  for (uint32_t t : {0u, 33u, 66u, 100u}) rec.putVideo(t);
  // Tracks sit in the slot of their id minus one.
  MuxTrack* pstTrack = rec.recorder().inst()->apstTrack[kVideoId - 1];
  ASSERT_NE(pstTrack, nullptr);
  // Changes the table behind the engine's back: the open run now claims one sample more than the
  // four that the track counted.
  ++pstTrack->pstStts->u32RunCount;
  rec.close();
  // The counts add up to the four recorded frames again: 1 + 2 + 1.
  EXPECT_EQ(rec.runs("moov/trak/mdia/minf/stbl/stts"), (Runs{{1, 33}, {2, 34}, {1, 32}}));
}

TEST(TrailerLayout, CompositionOffsetRunsCoverEverySample) {
  Synthetic rec(MUX_OPT_CTTS);
  rec.video();
  rec.open();
  // Added to decoding times 40 ms apart. Two equal offsets in a row form one run, giving two runs
  // of two samples, while the decoding deltas stay one run of four.
  const uint32_t offsets[] = {0, 0, 40, 40};
  for (uint32_t i = 0; i < 4; ++i) rec.putVideo(i * 40, MUX_FRAME_SYNC, i * 40 + offsets[i]);
  rec.close();
  EXPECT_EQ(rec.runs("moov/trak/mdia/minf/stbl/ctts"), (Runs{{2, 0}, {2, 40}}));
  EXPECT_EQ(rec.runs("moov/trak/mdia/minf/stbl/stts"), (Runs{{4, 40}}));
}

TEST(TrailerLayout, SteadyCompositionOffsetGivesTheComputedEntry) {
  Synthetic rec(MUX_OPT_CTTS);
  rec.video();
  rec.open();
  // Every frame is given an offset of 80 ms. The offset never changes, so the table has one entry,
  // and the test pins its value as the computed 40, not the 80 passed in.
  for (uint32_t i = 0; i < 4; ++i) rec.putVideo(i * 40, MUX_FRAME_SYNC, i * 40 + 80);
  rec.close();
  EXPECT_EQ(rec.runs("moov/trak/mdia/minf/stbl/ctts"), (Runs{{4, 40}}));
}

// Presentation-time recordings: the edit list of a video track with
// composition offsets, and the offsets as recorded.
struct EditCase {
  const char* pszName;
  uint32_t u32Options;
  std::vector<std::pair<uint32_t, uint32_t>> frames;  // decoding time, composition time
  std::optional<Runs> ctts;                           // none: no ctts box
  bool bEdit;
  uint32_t u32MediaTime;
  uint32_t u32Presented;  // segment and track duration, ms
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.pszName; }

class EditLists : public ::testing::TestWithParam<EditCase> {};

TEST_P(EditLists, FirstPresentedPictureAtMovieTimeZero) {
  const EditCase& c = GetParam();
  Synthetic rec(c.u32Options);
  rec.video();
  rec.audio(1, 48000);
  rec.open();
  for (const auto& [t, cts] : c.frames) {
    rec.putVideo(t, t == 0 ? MUX_FRAME_SYNC : 0, cts);
    // An audio frame goes along with each picture, which shows that the edit list of the video
    // track leaves the audio track without one.
    rec.putAudio(t);
  }
  rec.close();
  const mp4::Box* ctts = rec.find("moov/trak[0]/mdia/minf/stbl/ctts");
  // Checks presence in both directions: a box that should be missing fails as well as a missing
  // one, and the dereference below is guarded.
  ASSERT_EQ(ctts != nullptr, c.ctts.has_value());
  if (ctts != nullptr) {
    EXPECT_EQ(mp4::runs(rec.file(), *ctts), *c.ctts);
  }
  EXPECT_EQ(rec.find("moov/trak[1]/edts"), nullptr);
  const mp4::Box* elst = rec.find("moov/trak[0]/edts/elst");
  ASSERT_EQ(elst != nullptr, c.bEdit);
  if (!c.bEdit) return;
  EXPECT_EQ(types(rec.box("moov/trak[0]").children), (std::vector<std::string>{"tkhd", "edts", "mdia"}));
  // An edts header of 8 bytes and an elst of 28: header 8, version and flags 4, entry count 4, and
  // one entry of 12.
  EXPECT_EQ(rec.box("moov/trak[0]/edts").u64Size, 36u);
  EXPECT_EQ(rec.be32(elst->payload()), 0u);      // version 0, flags
  EXPECT_EQ(rec.be32(elst->payload() + 4), 1u);  // entry_count
  // The entry starts after the count and holds the segment duration at 8, the media time at 12 and
  // the rate as a 16.16 number at 16.
  EXPECT_EQ(rec.be32(elst->payload() + 8), c.u32Presented);
  EXPECT_EQ(rec.be32(elst->payload() + 12), c.u32MediaTime);
  EXPECT_EQ(rec.be32(elst->payload() + 16), 0x00010000u);  // media rate 1
  // The track and movie headers must carry the presented duration too, so that the three places
  // agree.
  EXPECT_EQ(rec.be32(rec.box("moov/trak[0]/tkhd").payload() + 20), c.u32Presented);
  EXPECT_EQ(rec.be32(rec.box("moov/mvhd").payload() + 16), c.u32Presented);
}

constexpr uint32_t kCttsEdit = MUX_OPT_CTTS | MUX_OPT_EDIT_LIST;

// The media time is the composition time of the first picture shown. In the steady case that is
// 40, and four pictures of 40 ms present 160 ms; in the reordered case it is 0, and the picture
// decoded at 1 and shown at 100 gets offset 99. No edit list appears when the offsets are all 0 or
// when either option is missing.
INSTANTIATE_TEST_SUITE_P(
    Trailer, EditLists,
    ::testing::Values(EditCase{"reordered",
                               kCttsEdit,
                               {{0, 0}, {1, 100}, {33, 33}, {67, 67}},
                               Runs{{1, 0}, {1, 99}, {2, 0}},
                               true,
                               0,
                               133},
                      EditCase{"steady_delay_kept_as_recorded",
                               kCttsEdit,
                               {{0, 40}, {40, 80}, {80, 120}, {120, 160}},
                               Runs{{4, 40}},
                               true,
                               40,
                               160},
                      EditCase{"single_picture", kCttsEdit, {{0, 20}}, Runs{{1, 20}}, true, 20, 0},
                      EditCase{
                          "no_offsets_no_boxes", kCttsEdit, {{0, 0}, {40, 40}, {80, 80}}, std::nullopt, false, 0, 0},
                      EditCase{"offsets_without_edit_list",
                               MUX_OPT_CTTS,
                               {{0, 0}, {1, 100}, {33, 33}, {67, 67}},
                               Runs{{1, 0}, {1, 99}, {2, 0}},
                               false,
                               0,
                               0},
                      EditCase{"edit_list_without_offsets_option",
                               MUX_OPT_EDIT_LIST,
                               {{0, 0}, {1, 100}, {33, 33}, {67, 67}},
                               std::nullopt,
                               false,
                               0,
                               0}),
    [](const ::testing::TestParamInfo<EditCase>& i) { return std::string(i.param.pszName); });

// With nothing to edit, the option leaves the file as it is without it.
TEST(TrailerLayout, EditListOptionWithoutOffsetsChangesNoByte) {
  // Both files are kept whole, so the comparison covers every box and not only the absence of edts
  // and ctts.
  std::vector<Bytes> files;
  for (uint32_t u32Options : {0u, kCttsEdit}) {
    Synthetic rec(u32Options);
    rec.video();
    rec.audio(1, 48000);
    rec.open();
    for (uint32_t t : {0u, 33u, 67u, 100u}) {
      rec.putVideo(t, t == 0 ? MUX_FRAME_SYNC : 0);
      rec.putAudio(t);
    }
    rec.close();
    files.emplace_back(rec.file().begin(), rec.file().end());
  }
  EXPECT_EQ(files[0], files[1]);
}

TEST(TrailerLayout, SyncSamplesAndEmptySyncTable) {
  Synthetic rec;
  rec.video();
  rec.open();
  for (uint32_t i = 0; i < 5; ++i) rec.putVideo(i * 40, i == 0 || i == 3 ? MUX_FRAME_SYNC : 0);
  rec.close();
  // Sample numbers in stss count from 1, so frames 0 and 3 become 1 and 4.
  EXPECT_EQ(rec.entries("moov/trak/mdia/minf/stbl/stss"), (std::vector<uint64_t>{1, 4}));

  Synthetic none;
  none.video();
  none.open();
  none.putVideo(0, 0);
  none.putVideo(40, 0);
  none.close();
  // The box is written with no entries: header 8, version and flags 4, count 4. Leaving it out
  // would tell a reader that every sample is a sync sample.
  EXPECT_EQ(none.box("moov/trak/mdia/minf/stbl/stss").u64Size, 16u);
}

// Video with audio: the last audio sample is stretched so that the audio
// track ends with the video track, and its durations are rewritten.
TEST(TrailerLayout, AudioStretchedToTheVideoTrack) {
  Synthetic rec;
  rec.video();
  rec.audio(1, 48000);
  rec.open();
  for (uint32_t i = 0; i < 100; ++i) rec.putAudio(i * 2112 / 99);  // D = 2112
  for (uint32_t i = 0; i < 3; ++i) rec.putVideo(i * 1000);
  rec.close(2200);
  // The video ends at 2200 ms, 88 ms after the audio's 2112. At 48000 Hz these are 4224 units,
  // added to the 1104 that the last sample has when nothing is stretched, as in the next test:
  // 5328.
  EXPECT_EQ(rec.runs("moov/trak[1]/mdia/minf/stbl/stts"), (Runs{{99, 1013}, {1, 5328}}));
  const mp4::Box& tkhd = rec.box("moov/trak[1]/tkhd");
  EXPECT_EQ(rec.be32(tkhd.payload() + 20), 2200u);
  const mp4::Box& mdhd = rec.box("moov/trak[1]/mdia/mdhd");
  // The new media duration in units of the audio timescale: 2200 ms * 48 = 105600.
  EXPECT_EQ(rec.be32(mdhd.payload() + 16), 105600u);
}

TEST(TrailerLayout, AudioLongerThanVideoKeepsItsDuration) {
  Synthetic rec;
  rec.video();
  rec.audio(1, 48000);
  rec.open();
  for (uint32_t i = 0; i < 100; ++i) rec.putAudio(i * 2112 / 99);
  rec.putVideo(0);
  rec.putVideo(1000);
  // The video ends at 2000 ms, before the audio's 2112, so the last audio sample is not touched.
  rec.close(2000);
  EXPECT_EQ(rec.runs("moov/trak[1]/mdia/minf/stbl/stts"), (Runs{{99, 1013}, {1, 1104}}));
  EXPECT_EQ(rec.be32(rec.box("moov/trak[1]/tkhd").payload() + 20), 2112u);
}

// A stretched duration that outgrows a 32-bit mdhd field keeps the largest
// value the field holds instead of wrapping.
TEST(TrailerLayout, StretchedAudioDurationClampsToItsField) {
  Synthetic rec;
  rec.video();
  rec.audio(1, 48000);
  rec.open();
  for (uint32_t i = 0; i < 7; ++i) rec.putAudio(i == 6 ? 40000 : i * 6000);
  rec.putVideo(0);
  rec.putVideo(1000);
  // At 48 units per ms the stretched duration would be 4,800,000,000, above the 4,294,967,295 a
  // 32-bit field holds. The end time itself still selects version 0 headers, and in tkhd, which
  // counts ms, it fits unchanged.
  rec.close(100000000);
  const mp4::Box& mdhd = rec.box("moov/trak[1]/mdia/mdhd");
  EXPECT_EQ(rec.be8(mdhd.payload()), 0u);
  EXPECT_EQ(rec.be32(mdhd.payload() + 16), 0xFFFFFFFFu);
  EXPECT_EQ(rec.be32(rec.box("moov/trak[1]/tkhd").payload() + 20), 100000000u);
}

// esLength holds the length bytes of the outer descriptor as they stand in the file; u32DcdLength
// is the plain number for the descriptor inside it.
struct EsdsCase {
  const char* pszName;
  uint32_t u32Rate;
  uint32_t u32Private;  // bytes given at open, 0 for none
  uint64_t u64Box;
  Bytes esLength;
  uint32_t u32DcdLength;
};

void PrintTo(const EsdsCase& c, std::ostream* os) { *os << c.pszName; }

class EsdsSizes : public ::testing::TestWithParam<EsdsCase> {};

TEST_P(EsdsSizes, DescriptorLengthsFitTheBox) {
  const EsdsCase& c = GetParam();
  Bytes privateData(c.u32Private, 0x12);
  Synthetic rec;
  MuxStreamInfo& a = rec.audio(0xAAC0, c.u32Rate, 2);
  // No private data is given as a null pointer with size 0. The buffer is declared before the
  // recording and so outlives it.
  a.pbyCodecPrivate = privateData.empty() ? nullptr : privateData.data();
  a.u32CodecPrivateSize = c.u32Private;
  rec.open();
  rec.putAudio(0);
  rec.putAudio(21);
  rec.close();
  const mp4::Box& esds = rec.box("moov/trak/mdia/minf/stbl/stsd/mp4a/esds");
  EXPECT_EQ(esds.u64Size, c.u64Box);
  // Skips version and flags; the outer descriptor's tag, 3, follows.
  const uint64_t es = esds.payload() + 4;
  EXPECT_EQ(rec.bytes(es, 1 + c.esLength.size()), [&] {
    Bytes b{3};
    b.insert(b.end(), c.esLength.begin(), c.esLength.end());
    return b;
  }());
  // Skips the outer tag, its one or two length bytes and three fixed bytes in front of the inner
  // descriptor.
  const uint64_t dcd = es + 1 + c.esLength.size() + 3;
  EXPECT_EQ(rec.be8(dcd), 4u);
  // Compares only seven bits, without the continuation bit. This works for 129, written as 0x81
  // 0x01, because its upper and lower seven-bit groups are both 1; a length whose groups differ
  // would need another check.
  EXPECT_EQ(rec.be8(dcd + 1) & 0x7Fu, c.u32DcdLength & 0x7F);
  EXPECT_EQ(rec.be8(dcd + 2 + (c.u32DcdLength > 127 ? 1 : 0)), 0x40u);  // objectTypeIndication
  EXPECT_EQ(rec.be8(esds.end() - 1), 2u);                               // SL predefined
}

// Lengths above 127 take two bytes with seven bits each. With 114 private bytes the inner length
// is 13 + 2 + 114 = 129, the outer one 3 + 132 + 3 = 138, written 0x81 0x0A, and the box 12 + 3 +
// 138 = 153. The rate 45000 has no index in the AAC rate table, so no configuration is written;
// 48000 gets one of two bytes, 4 more with its tag and length.
INSTANTIATE_TEST_SUITE_P(Trailer, EsdsSizes,
                         ::testing::Values(EsdsCase{"NoConfiguration", 45000, 0, 35, {21}, 13},
                                           EsdsCase{"AacTwoBytes", 48000, 0, 39, {25}, 17},
                                           EsdsCase{"TwoByteLengths", 48000, 114, 153, {0x81, 0x0A}, 129}),
                         [](const ::testing::TestParamInfo<EsdsCase>& info) {
                           return std::string(info.param.pszName);
                         });

TEST(TrailerLayout, AacConfigurationFromTheSampleRate) {
  Synthetic rec;
  rec.audio(0xAAC0, 48000, 2);
  rec.open();
  rec.putAudio(0);
  rec.close();
  const mp4::Box& esds = rec.box("moov/trak/mdia/minf/stbl/stsd/mp4a/esds");
  // The configuration packs object type 2 in five bits, rate index 3 in four and 2 channels in
  // four: 0x11 0x90. The last three bytes are the closing descriptor with tag 6, length 1 and
  // value 2.
  EXPECT_EQ(rec.bytes(esds.end() - 5, 5), (Bytes{0x11, 0x90, 0x06, 0x01, 0x02}));
}

// The esds of a configuration whose descriptor lengths reach 2^28 cannot be
// written: the finish fails with a recorded error instead of a wrong length.
TEST(TrailerLayout, EsdsDescriptorLengthOf2Pow28Fails) {
  // The private data alone still fits into four groups of seven bits. The descriptor around it
  // adds 13 bytes and the inner tag with four length bytes, which makes 2^28 + 8, too much for
  // them.
  constexpr uint32_t kPrivate = (1u << 28) - 10;
  auto* pbyPrivate = static_cast<uint8_t*>(calloc(1, kPrivate));
  ASSERT_NE(pbyPrivate, nullptr);
  // Declared before the recording, so the memory is freed after the instance that was given it is
  // gone.
  std::unique_ptr<uint8_t, decltype(&free)> owner(pbyPrivate, &free);
  Synthetic rec;
  MuxStreamInfo& a = rec.audio(0xAAC0, 48000, 2);
  a.pbyCodecPrivate = pbyPrivate;
  a.u32CodecPrivateSize = kPrivate;
  rec.open();
  rec.putAudio(0);
  EXPECT_EQ(rec.finish(), AV_ERR_INVALID_PARAMETER);
  const std::string text = rec.recorder().lastError().pszText;
  // The text starts with the cause and then names the writers from the innermost outwards, ending
  // with the call that the finish entered by.
  EXPECT_EQ(text.rfind("invalid descriptor length(write_descriptor)<write_esds_box<write_audio_box", 0), 0u) << text;
  EXPECT_NE(text.find("<write_stbl_box"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("<write_trailer<MuxFinishSource")) << text;
}

TEST(TrailerLayout, Ac3SpecificBoxFromTheSyncFrame) {
  Synthetic rec;
  rec.audio(0x2000, 48000, 6);
  rec.open();
  // sync word, crc1, fscod 0 + frmsizecod 28, bsid 8 + bsmod 0, acmod 7 + mix levels + lfeon 1
  rec.putAudio(0, Bytes{0x0B, 0x77, 0x00, 0x00, 0x1C, 0x40, 0xE1, 0x00});
  rec.close();
  const mp4::Box& dac3 = rec.box("moov/trak/mdia/minf/stbl/stsd/ac-3/dac3");
  EXPECT_EQ(dac3.u64Size, 11u);
  // The three bytes repack fields of the sync frame: fscod 0, bsid 8, bsmod 0, acmod 7, lfeon 1
  // and a five-bit rate code, which is frmsizecod without its lowest bit: 28 becomes 14.
  EXPECT_EQ(rec.bytes(dac3.payload(), 3), (Bytes{0x10, 0x3D, 0xC0}));
}

// A major brand of 0 means that no ftyp info is passed. u64Size is the size of the codec box, 0
// for an entry without one.
struct CodecBoxCase {
  const char* pszName;
  uint32_t u32Tag;
  uint32_t u32MajorBrand;
  const char* pszEntry;
  const char* pszBox;  // nullptr: the entry has no codec box
  uint64_t u64Size;
};

void PrintTo(const CodecBoxCase& c, std::ostream* os) { *os << c.pszName; }

class AudioCodecBoxes : public ::testing::TestWithParam<CodecBoxCase> {};

TEST_P(AudioCodecBoxes, EntryCarriesItsBox) {
  const CodecBoxCase& c = GetParam();
  Synthetic rec;
  rec.audio(c.u32Tag, 8000);
  uint32_t au32Brands[1] = {c.u32MajorBrand};
  // The info and its brand list are locals of the test and stay alive until close() has destroyed
  // the instance.
  MuxFtypInfo ftyp{c.u32MajorBrand, 0, 1, au32Brands};
  if (c.u32MajorBrand != 0) rec.param().pstFtypInfo = &ftyp;
  rec.open();
  // Six bytes are too few to read an AC-3 header from, which the Ac3TooShort case uses; its entry
  // then has no dac3 box.
  rec.putAudio(0, Bytes(6, 0x01));
  rec.close();
  const mp4::Box& entry = rec.box(std::string("moov/trak/mdia/minf/stbl/stsd/") + c.pszEntry);
  // An audio sample entry takes 36 bytes before its child boxes: an 8-byte header and 28 bytes of
  // fixed fields.
  EXPECT_EQ(entry.u64Size, 36u + c.u64Size);
  if (c.pszBox == nullptr) {
    EXPECT_TRUE(entry.children.empty());
  } else {
    ASSERT_EQ(entry.children.size(), 1u);
    EXPECT_EQ(entry.children[0].type, c.pszBox);
    EXPECT_EQ(entry.children[0].u64Size, c.u64Size);
  }
}

// The brand decides the type of the AMR box: damr by default, but samr inside the entry of the
// same name when the major brand is the QuickTime one.
INSTANTIATE_TEST_SUITE_P(
    Trailer, AudioCodecBoxes,
    ::testing::Values(CodecBoxCase{"AmrIso", 0x0057, 0, "samr", "damr", 17},
                      CodecBoxCase{"AmrQuickTime", 0x0057, MP4MUX_FOURCC('q', 't', ' ', ' '), "samr", "samr", 17},
                      CodecBoxCase{"Qcelp", 0xCC00, 0, "sqcp", "dqcp", 14},
                      CodecBoxCase{"Ac3TooShort", 0x2000, 0, "ac-3", nullptr, 0},
                      CodecBoxCase{"Pcm", 0x0001, 0, "sowt", nullptr, 0}),
    [](const ::testing::TestParamInfo<CodecBoxCase>& info) { return std::string(info.param.pszName); });

TEST(TrailerLayout, VisualEntryAndEmptyAvcConfiguration) {
  Synthetic rec;
  rec.video();
  rec.open();
  rec.putVideo(0);  // no parameter sets: the record cannot be built
  rec.close();
  const mp4::Box& avc1 = rec.box("moov/trak/mdia/minf/stbl/stsd/avc1");
  // The visual entry has 86 bytes of its own, and the avcC adds only its 8-byte header because no
  // record could be built.
  EXPECT_EQ(avc1.u64Size, 86u + 8u);
  EXPECT_EQ(rec.be32(avc1.payload() + 24), (640u << 16) | 480u);  // width, height
  EXPECT_EQ(mp4::get(avc1.children, "avcC").u64Size, 8u);
  const mp4::Box& tkhd = rec.box("moov/trak/tkhd");
  // Track width and height are 16.16 fixed-point numbers here, while the sample entry above stores
  // plain 16-bit values.
  EXPECT_EQ(rec.be32(tkhd.payload() + 76), 640u << 16);
  EXPECT_EQ(rec.be32(tkhd.payload() + 80), 480u << 16);
  EXPECT_EQ(rec.be32(tkhd.payload()), 7u);  // version 0, flags 7
  EXPECT_EQ(rec.box("moov/trak/mdia/minf/vmhd").u64Size, 20u);
}

// u32Version is used as a number too: the expected growth of the moov estimate is 36 times it.
struct VersionCase {
  uint32_t u32EndTime;
  uint32_t u32Version;
};

void PrintTo(const VersionCase& c, std::ostream* os) { *os << "end " << c.u32EndTime; }

class HeaderVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(HeaderVersion, SixtyFourBitFormAbove2147483646Ms) {
  const VersionCase& c = GetParam();
  Synthetic rec;
  rec.video();
  rec.open();
  rec.putVideo(0);
  rec.putVideo(1000);
  // Taken before the finish, which raises the estimate when it chooses the long headers. Reading
  // it again needs the live instance, so finish, destroy and load are called singly instead of
  // close().
  const uint32_t u32EstimateBefore = rec.recorder().inst()->u32MoovSizeEstimate;
  ASSERT_EQ(rec.finish(c.u32EndTime), 0);
  // Each of mvhd, tkhd and mdhd grows by 12 bytes in version 1: 120 - 108, 104 - 92 and 44 - 32,
  // together 36.
  EXPECT_EQ(rec.recorder().inst()->u32MoovSizeEstimate - u32EstimateBefore, c.u32Version * 36);
  rec.recorder().destroy();
  rec.load();
  const mp4::Box& mvhd = rec.box("moov/mvhd");
  EXPECT_EQ(mvhd.u64Size, c.u32Version != 0 ? 120u : 108u);
  EXPECT_EQ(rec.be8(mvhd.payload()), c.u32Version);
  // Version 1 has 64-bit times, which moves the duration from offset 16 to 24 and widens it to
  // eight bytes.
  const uint64_t u64Duration = c.u32Version != 0 ? rec.be64(mvhd.payload() + 24) : rec.be32(mvhd.payload() + 16);
  EXPECT_EQ(u64Duration, c.u32EndTime);
  EXPECT_EQ(rec.box("moov/trak/tkhd").u64Size, c.u32Version != 0 ? 104u : 92u);
  EXPECT_EQ(rec.box("moov/trak/mdia/mdhd").u64Size, c.u32Version != 0 ? 44u : 32u);
  EXPECT_EQ(rec.runs("moov/trak/mdia/minf/stbl/stts"), (Runs{{1, 1000}, {1, c.u32EndTime - 1000}}));
}

// The two values on either side of the switch: the first is the last end time that keeps 32-bit
// headers.
INSTANTIATE_TEST_SUITE_P(Trailer, HeaderVersion,
                         ::testing::Values(VersionCase{2147483646u, 0}, VersionCase{2147483647u, 1}));

// Slot order puts the audio track (id 2) before the video track (id 3).
TEST(TrailerLayout, TrackWithoutSamples) {
  Synthetic rec;
  // putVideo() always uses id 1, so with this id the frames have to be built by hand below.
  rec.video().u32TrackId = 3;
  rec.audio(1, 8000);
  rec.open();
  MuxFrame frame{const_cast<uint8_t*>(kSlice.data()),
                 static_cast<uint32_t>(kSlice.size()),
                 MUX_STREAM_VIDEO,
                 3,
                 0,
                 0,
                 MUX_FRAME_SYNC};
  Bytes data = kSlice;
  frame.pbyData = data.data();
  ASSERT_EQ(rec.recorder().put(frame), 0);
  // Filled afresh before each put, which works on the buffer through a mutable pointer.
  data = kSlice;
  frame = {data.data(), static_cast<uint32_t>(data.size()), MUX_STREAM_VIDEO, 3, 500, 500, 0};
  ASSERT_EQ(rec.recorder().put(frame), 0);
  rec.close();
  const mp4::Box& mvhd = rec.box("moov/mvhd");
  // The next track id is the last field of mvhd: 3 + 1 = 4.
  EXPECT_EQ(rec.be32(mvhd.end() - 4), 4u);  // after id 3; the empty audio track does not count
  const mp4::Box& audioTkhd = rec.box("moov/trak[0]/tkhd");
  EXPECT_EQ(rec.be32(audioTkhd.payload() + 4), 0u);  // creation time stays zero without samples
  EXPECT_EQ(rec.be32(audioTkhd.payload() + 12), kAudioId);
  EXPECT_EQ(rec.be32(audioTkhd.payload() + 20), 0u);
  EXPECT_EQ(rec.runs("moov/trak[0]/mdia/minf/stbl/stts"), Runs{});
  const mp4::Box& videoTkhd = rec.box("moov/trak[1]/tkhd");
  EXPECT_EQ(rec.be32(videoTkhd.payload() + 12), 3u);
  EXPECT_NE(rec.be32(videoTkhd.payload() + 4), 0u);
  // The frames are at 0 and 500, and the last one repeats the delta of 500.
  EXPECT_EQ(rec.be32(videoTkhd.payload() + 20), 1000u);
}

TEST(TrailerLayout, NoTracksGivesMovieHeaderOnly) {
  Synthetic rec(MUX_OPT_UDTA);
  // The flag announces video, but video() was not called, so the recording opens without a track.
  rec.param().u32Flags = MUX_OPEN_HAS_VIDEO;
  rec.open();
  rec.close();
  EXPECT_EQ(rec.box("mdat").u64Size, 8u);
  EXPECT_EQ(types(rec.box("moov").children), (std::vector<std::string>{"mvhd", "udta"}));
  const mp4::Box& mvhd = rec.box("moov/mvhd");
  EXPECT_EQ(rec.be32(mvhd.payload() + 16), 0u);
  // Even with no track the next track id is written as 2.
  EXPECT_EQ(rec.be32(mvhd.end() - 4), 2u);
  EXPECT_EQ(rec.box("moov/udta").u64Size, 8u);
}

TEST(TrailerLayout, CopyrightNoticeInUserData) {
  Synthetic rec(MUX_OPT_CPRT);
  rec.audio(1, 8000);
  rec.open();
  rec.putAudio(0);
  rec.close();
  const mp4::Box& udta = rec.box("moov/udta");
  ASSERT_EQ(udta.children.size(), 1u);
  const mp4::Box& cprt = udta.children[0];
  EXPECT_EQ(cprt.type, "cprt");
  EXPECT_EQ(cprt.u64Size, 8u + 4u + 2u + sizeof(MUX_CPRT_NOTICE) + 1u);
  // Header 8, version and flags 4, language 2, then 60 characters, their terminator and one more
  // zero byte.
  EXPECT_EQ(cprt.u64Size, 76u);  // the notice has 60 characters
  EXPECT_EQ(rec.be32(cprt.payload() + 4) >> 16, 0x15C7u);
  const Bytes text = rec.bytes(cprt.payload() + 6, sizeof(MUX_CPRT_NOTICE) + 1);
  EXPECT_EQ(std::string(text.begin(), text.end() - 2), MUX_CPRT_NOTICE);
  EXPECT_EQ(text[text.size() - 2], 0);
  EXPECT_EQ(text[text.size() - 1], 0);
}

// Private box tables are owned by the instance once given at open, so they
// are made with the allocator of the callback set.
struct PrivTable {
  uint32_t u32Depth;
  std::vector<std::pair<const char*, Bytes>> path;
  uint32_t u32CacheSize;
};

PrivBoxTable* makeTables(const std::vector<PrivTable>& tables) {
  // Zeroed memory matters here: a level without data keeps a null pointer and size 0, and a table
  // with an empty path keeps null entries.
  auto* pst = static_cast<PrivBoxTable*>(calloc(tables.size(), sizeof(PrivBoxTable)));
  for (size_t i = 0; i < tables.size(); ++i) {
    pst[i].u32Depth = tables[i].u32Depth;
    pst[i].u32CacheSize = tables[i].u32CacheSize;
    if (tables[i].path.empty()) continue;
    pst[i].pstEntries = static_cast<PrivBoxEntry*>(calloc(tables[i].path.size(), sizeof(PrivBoxEntry)));
    for (size_t j = 0; j < tables[i].path.size(); ++j) {
      const char* t = tables[i].path[j].first;
      // Reads four characters without a check, so each type name must have at least four.
      pst[i].pstEntries[j].u32BoxType = MP4MUX_FOURCC(t[0], t[1], t[2], t[3]);
      const Bytes& data = tables[i].path[j].second;
      if (!data.empty()) {
        pst[i].pstEntries[j].pbyData = static_cast<uint8_t*>(malloc(data.size()));
        memcpy(pst[i].pstEntries[j].pbyData, data.data(), data.size());
        pst[i].pstEntries[j].u32Size = static_cast<uint32_t>(data.size());
      }
    }
  }
  return pst;
}

// Sends data to the table whose path matches. Only the last level carries data, so the path must
// not be empty; entries and data are locals that live until the call returns.
void appendPrivate(Synthetic& rec, std::vector<const char*> path, Bytes data) {
  std::vector<PrivBoxEntry> entries(path.size());
  for (size_t j = 0; j < path.size(); ++j)
    entries[j].u32BoxType = MP4MUX_FOURCC(path[j][0], path[j][1], path[j][2], path[j][3]);
  entries.back().pbyData = data.data();
  entries.back().u32Size = static_cast<uint32_t>(data.size());
  PrivBoxTable request{static_cast<uint32_t>(path.size()), entries.data(), 0};
  ASSERT_EQ(rec.recorder().putPrivate(request), 0);
}

// The private boxes are the last boxes of moov.
std::vector<const mp4::Box*> privateBoxes(const Synthetic& rec) {
  // The pointers refer to the boxes held by rec and become invalid when it loads a file again.
  std::vector<const mp4::Box*> out;
  for (const mp4::Box& b : rec.box("moov").children) {
    if (b.type != "mvhd" && b.type != "trak" && b.type != "udta") out.push_back(&b);
  }
  return out;
}

// Opens with one audio track and puts one frame, so the private boxes follow an ordinary track in
// moov.
Synthetic* withTables(Synthetic& rec, const std::vector<PrivTable>& tables) {
  rec.audio(1, 8000);
  rec.param().u32PrivBoxTableNum = static_cast<uint32_t>(tables.size());
  rec.param().pstPrivBoxTable = makeTables(tables);
  rec.open();
  rec.putAudio(0);
  return &rec;
}

TEST(TrailerPrivateBoxes, StreamTableOfOneLevelBecomesTheBoxPayload) {
  // A cache of 4 is smaller than each 5-byte append, yet the payload must come out the same as
  // with 64.
  for (uint32_t u32Cache : {64u, 4u}) {  // 4: the stream spills and is read back in pieces
    Synthetic rec;
    withTables(rec, {{1, {{"meta", {}}}, u32Cache}});
    appendPrivate(rec, {"meta"}, {1, 2, 3, 4, 5});
    appendPrivate(rec, {"meta"}, {6, 7, 8, 9, 10});
    rec.close();
    const auto priv = privateBoxes(rec);
    ASSERT_EQ(priv.size(), 1u);
    EXPECT_EQ(priv[0]->type, "meta");
    EXPECT_EQ(priv[0]->u64Size, 18u);
    EXPECT_EQ(rec.bytes(priv[0]->payload(), 10), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10})) << u32Cache;
    // Nothing may follow the private box, so its end is the end of moov.
    EXPECT_EQ(priv[0]->end(), rec.box("moov").end());
  }
}

TEST(TrailerPrivateBoxes, EmptyStreamAndEntryData) {
  Synthetic rec;
  withTables(rec, {{1, {{"meta", {}}}, 64}, {1, {{"abcd", {9, 8, 7, 6, 5}}}, 0}});
  rec.close();
  const auto priv = privateBoxes(rec);
  ASSERT_EQ(priv.size(), 2u);
  EXPECT_EQ(priv[0]->type, "abcd");  // 0x64636261 is larger than "meta", 0x6174656D
  EXPECT_EQ(priv[0]->u64Size, 13u);
  EXPECT_EQ(rec.bytes(priv[0]->payload(), 5), (Bytes{9, 8, 7, 6, 5}));
  EXPECT_EQ(priv[1]->type, "meta");
  // A stream that never received data still gives a box, consisting of its header alone.
  EXPECT_EQ(priv[1]->u64Size, 8u);
}

TEST(TrailerPrivateBoxes, LevelsAreSiblingBoxesInsideTheGroup) {
  Synthetic rec;
  withTables(rec, {{3, {{"T0xx", {0xEE}}, {"T1xx", {0x11, 0x22}}, {"T2xx", {}}}, 64}});
  appendPrivate(rec, {"T0xx", "T1xx", "T2xx"}, {0x33, 0x44, 0x55});
  rec.close();
  const auto priv = privateBoxes(rec);
  ASSERT_EQ(priv.size(), 1u);
  EXPECT_EQ(priv[0]->type, "T0xx");
  // The group has its header and the two inner boxes of 8 + 2 and 8 + 3 bytes. The data byte given
  // for the outermost level does not appear in the file.
  EXPECT_EQ(priv[0]->u64Size, 8u + 10u + 11u);
  // The content of the private box is parsed explicitly here, from its payload to its end.
  const auto inner = mp4::parseBoxes(rec.file(), priv[0]->payload(), priv[0]->end());
  EXPECT_EQ(types(inner), (std::vector<std::string>{"T1xx", "T2xx"}));
  EXPECT_EQ(rec.bytes(inner[0].payload(), 2), (Bytes{0x11, 0x22}));
  EXPECT_EQ(rec.bytes(inner[1].payload(), 3), (Bytes{0x33, 0x44, 0x55}));
}

TEST(TrailerPrivateBoxes, GroupsByCodeInDescendingOrder) {
  Synthetic rec;
  // The two tables of one type share a single box with joined payloads, and the table with an
  // empty path gives no box at all.
  withTables(rec, {{1, {{"zzza", {1}}}, 0}, {1, {{"abcd", {2}}}, 0}, {1, {{"zzza", {3}}}, 0}, {1, {}, 0}});
  rec.close();
  const auto priv = privateBoxes(rec);
  ASSERT_EQ(priv.size(), 2u);
  EXPECT_EQ(priv[0]->type, "abcd");  // 0x64636261 > 0x617A7A7A
  EXPECT_EQ(priv[1]->type, "zzza");
  EXPECT_EQ(priv[1]->u64Size, 10u);
  EXPECT_EQ(rec.bytes(priv[1]->payload(), 2), (Bytes{1, 3}));  // the earlier table first
}

TEST(TrailerLog, BoxTraceAndDurationLines) {
  Synthetic rec;
  rec.video();
  rec.open();
  rec.putVideo(0);
  rec.putVideo(40);
  // Switched on just before the finish, so the captured text holds only lines of that call.
  SetPrintLogsMp4mIsom((1u << LOG_BIT_BOX_TRACE) | (1u << LOG_BIT_DURATION));
  ::testing::internal::CaptureStdout();
  const int32_t s32Ret = rec.finish();
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Reset ahead of the assertion; otherwise a failed finish would leave logging on for the tests
  // that follow.
  SetPrintLogsMp4mIsom(0);
  ASSERT_EQ(s32Ret, 0);
  rec.recorder().destroy();
  rec.load();
  char szLine[64];
  // A trace line has the type indented by four spaces per level and padded to column 36, then the
  // offset in the file. For moov that is 4 + 32, for trak 4 + 4 + 28, and for stts at level five
  // 20 + 4 + 12.
  snprintf(szLine, sizeof(szLine), "moov%32s %8lld", "", static_cast<long long>(rec.box("moov").u64Offset));
  EXPECT_NE(out.find(szLine), std::string::npos) << out;
  snprintf(szLine, sizeof(szLine), "    trak%28s %8lld", "", static_cast<long long>(rec.box("moov/trak").u64Offset));
  EXPECT_NE(out.find(szLine), std::string::npos) << out;
  snprintf(szLine, sizeof(szLine), "%20sstts%12s %8lld", "", "",
           static_cast<long long>(rec.box("moov/trak/mdia/minf/stbl/stts").u64Offset));
  EXPECT_NE(out.find(szLine), std::string::npos) << out;
  EXPECT_NE(out.find("\x1b[34m[MP4M_ISOM"), std::string::npos) << out;
  // Two frames 40 ms apart, the last delta repeated: 80.
  EXPECT_NE(out.find("    trak:0|stream:1|duration:80"), std::string::npos) << out;
}

// A write that fails during the finish ends it with the recorded code and
// the trail of the writers it passed through.
TEST(TrailerFailure, WriteFailureEndsTheFinishWithItsTrail) {
  // The failure settings belong to the shared test callbacks, not to the recorder, so they are
  // cleared before and after the test.
  mp4mux_test::resetCallbacks();
  TempDir dir;
  mp4mux_test::setSpillDir(dir.path());
  {
    // The inner scope destroys the recorder while the failing write is still set, before the
    // callbacks are reset.
    Recorder rec(mp4mux_test::createParam());
    MuxStreamInfo audio{};
    audio.u32TrackId = 1;
    audio.u32SampleRate = 8000;
    audio.u32BitsPerSample = 16;
    audio.u32Channels = 1;
    audio.u32FormatTag = 1;
    MuxOpenParam open = openParam(dir.file("t.mp4"), 0, kCache);
    open.u32Flags = MUX_OPEN_HAS_AUDIO;
    open.u32AudioNum = 1;
    open.pstAudio = &audio;
    ASSERT_EQ(rec.open(open), 0);
    Bytes data(100, 1);
    MuxFrame frame{data.data(), 100, MUX_STREAM_AUDIO, 1, 0, 0, 0};
    ASSERT_EQ(rec.put(frame), 0);
    // Set only after open and put have succeeded, so the failure falls into the finish.
    mp4mux_test::failCallOn(mp4mux_test::Call::Write, "t.mp4", 1, true);
    EXPECT_EQ(rec.finish(), AV_ERR_FILE_WRITE);
    const std::string text = rec.lastError().pszText;
    EXPECT_TRUE(text.ends_with("<write_trailer<MuxFinishSource")) << text;
    EXPECT_EQ(text.rfind("can't write file", 0), 0u) << text;
  }
  mp4mux_test::resetCallbacks();
}

}  // namespace
}  // namespace trailer_test
