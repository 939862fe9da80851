/*
 * Feeds single frames to an opened muxer and checks what reaches the output file, the sample
 * tables and the track counters. A test describes its streams in m_video or m_audio, opens, puts
 * frames and then reads the state back, joining spilled bytes with those still in memory. Some
 * cases follow the payload as it changes on the way: start codes become lengths, a first frame
 * becomes the codec configuration, timestamps move forward. Others make a put fail and compare a
 * shot() taken before the call with one taken after it. Frame order matters, because a track's
 * first frame can settle how later ones are treated.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <tuple>

#include "bitstream/bs_write.h"
#include "engine/recording/mux_harness.h"

namespace mp4mux_test {
namespace {

// Where the first sample lands: opening has already put 44 bytes into the output, so the first
// chunk offset of a recording is 44.
constexpr size_t kFirstSample = 44;

// Ten bytes: a 4-byte start code and a 6-byte unit. Conversion swaps the start code for a 4-byte
// length, so the stored sample is also 10 bytes long and later offsets are easy to work out.
const Bytes kSps = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1E, 0xAB, 0xCD};

// Counters and contents of every table of a track, to see that a refused
// frame changed none of them.
struct TrackShot {
  uint32_t u32SampleCount;
  uint64_t u64TotalBytes;
  uint64_t u64LastTimestamp;
  std::vector<Bytes> tables;
  std::vector<int64_t> counters;
  // Compares member by member, so a changed byte in a table or a moved counter makes two shots
  // differ.
  bool operator==(const TrackShot&) const = default;
};

// Reads each table through tableBytes(), so entries count whether they are in memory or already
// spilled. A table the track does not have is skipped, which keeps the shot usable for tracks with
// fewer tables.
TrackShot shot(const MuxTrack* t) {
  TrackShot s{t->u32SampleCount, t->u64TotalBytes, t->u64LastTimestamp, {}, {}};
  for (const SampleTable* st : {t->pstStco, t->pstStsz, t->pstStts, t->pstCtts, t->pstStss}) {
    if (st == nullptr) continue;
    s.tables.push_back(tableBytes(st));
    // The stream position is recorded besides the contents, so a put that is undone must also
    // bring the write position back. The run fields matter because an open run lives in these
    // counters and not yet in the table bytes.
    s.counters.insert(s.counters.end(), {st->u32RunCount, st->s32RunDelta, st->s32EntryNum, st->u32EntrySampleSum,
                                         st->u32SyncNum, mp4mux_bs_file_pos(const_cast<Bitstream*>(&st->stBs))});
  }
  return s;
}

// Adds readers for the track with ID 1 and for the output. They fetch the state anew at each call,
// so a result taken before a put does not follow later changes.
class FrameTest : public MuxHarness {
 protected:
  MuxTrack* video() { return track(MUX_STREAM_VIDEO, 1); }
  std::vector<uint32_t> stsz() { return be32Words(tableBytes(video()->pstStsz)); }
  // Reads 8-byte big-endian entries, so it fits recordings opened without MUX_OPT_STCO32. With
  // that option the entries are 4 bytes wide and be32Words() is the right reader.
  std::vector<uint64_t> co64(const MuxTrack* t) {
    const Bytes b = tableBytes(t->pstStco);
    std::vector<uint64_t> v;
    for (size_t p = 0; p + 8 <= b.size(); p += 8) v.push_back(be64At(b, p));
    return v;
  }
  // Cuts one sample out of the output. The range must lie within what has been written so far,
  // since the iterators are not checked.
  Bytes sampleAt(uint64_t u64Offset, uint32_t u32Size) {
    const Bytes out = outputBytes();
    return Bytes(out.begin() + static_cast<ptrdiff_t>(u64Offset),
                 out.begin() + static_cast<ptrdiff_t>(u64Offset + u32Size));
  }
};

// A frame is matched by stream type and by track ID. Audio with ID 1 fails although video has that
// ID, and video with ID 2 fails although a video track exists. Neither attempt may touch the
// tables or the output.
TEST_F(FrameTest, FrameOfNoTrackIsRefused) {
  m_video = {videoSource(1, "avc1")};
  ASSERT_EQ(openWith(), 0);
  const TrackShot before = shot(video());
  const Bytes start = outputBytes();
  EXPECT_EQ(putAudio(Bytes(4, 1), 0, 1), MP4M_ERR_INVALID_STREAM);
  EXPECT_EQ(errorText(), "You fed an invalid stream. Check your stream type!");
  EXPECT_EQ(putVideo(Bytes(4, 1), 0, false, 2), MP4M_ERR_INVALID_STREAM);
  EXPECT_EQ(shot(video()), before);
  EXPECT_EQ(outputBytes(), start);
}

// The configuration keeps all 10 bytes with the start code, while the sample in the file has 0, 0,
// 0, 6 in its place. A first frame in start code form also sets u32AnnexB, which turns on the
// conversion for the track.
TEST_F(FrameTest, AvcFirstFrameBecomesConfigurationAndLosesItsStartCode) {
  m_video = {videoSource(1, "avc1")};
  ASSERT_EQ(openWith(), 0);
  ASSERT_EQ(putVideo(kSps, 0, true), 0);
  MuxTrack* t = video();
  ASSERT_EQ(t->u32CodecPrivateSize, kSps.size());
  EXPECT_EQ(Bytes(t->pbyCodecPrivate, t->pbyCodecPrivate + kSps.size()), kSps);
  EXPECT_EQ(t->u32AnnexB, 1u);
  EXPECT_EQ(stsz(), (std::vector<uint32_t>{10}));
  EXPECT_EQ(sampleAt(kFirstSample, 10), (Bytes{0, 0, 0, 6, 0x67, 0x42, 0x00, 0x1E, 0xAB, 0xCD}));
}

// The frame that carries the parameter sets is kept whole as the
// configuration, and its sample is converted like every other frame.
TEST_F(FrameTest, FirstFrameWithParameterSetsIsConvertedUnitByUnit) {
  m_video = {videoSource(1, "avc1")};
  ASSERT_EQ(openWith(), 0);
  // Three units behind 4-, 4- and 3-byte start codes, 21 bytes in all. The sample has 22, because
  // the 3-byte start code in front of 0x65 grows into a 4-byte length.
  const Bytes first = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1E, 0xAB, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 1, 0x65, 0x88, 0x84};
  ASSERT_EQ(putVideo(first, 0, true), 0);
  MuxTrack* t = video();
  EXPECT_EQ(Bytes(t->pbyCodecPrivate, t->pbyCodecPrivate + t->u32CodecPrivateSize), first);
  const Bytes sample = {0, 0, 0, 5, 0x67, 0x42, 0x00, 0x1E, 0xAB, 0, 0, 0, 2, 0x68, 0xCE, 0, 0, 0, 3, 0x65, 0x88, 0x84};
  EXPECT_EQ(stsz(), (std::vector<uint32_t>{static_cast<uint32_t>(sample.size())}));
  EXPECT_EQ(sampleAt(kFirstSample, static_cast<uint32_t>(sample.size())), sample);
}

// The configuration supplied at open stays in place, so the first frame does not replace it. It
// does not begin with a start code, u32AnnexB stays 0 and the 8 bytes of the frame reach the file
// as they are.
TEST_F(FrameTest, GivenConfigurationIsKeptAndLengthPrefixedInputPassesUnchanged) {
  const Bytes config = {1, 0x42, 0, 0x1E};
  m_video = {videoSource(1, "h264", &config)};
  ASSERT_EQ(openWith(), 0);
  const Bytes frame = {0, 0, 0, 3, 0x65, 0xAA, 0xBB, 0xCC};
  ASSERT_EQ(putVideo(frame, 0, true), 0);
  EXPECT_EQ(video()->u32AnnexB, 0u);
  EXPECT_EQ(video()->u32CodecPrivateSize, 4u);
  EXPECT_EQ(sampleAt(kFirstSample, 8), frame);
}

struct ConversionCase {
  const char* name;
  Bytes in;
  Bytes out;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the struct. Failure messages then show the case name instead of raw bytes.
void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }

// The parameter pairs a conversion case with a codec switch, true meaning H.265, so each byte
// pattern runs once per codec and has to give the same result in both.
class ConversionTest : public FrameTest, public ::testing::WithParamInterface<std::tuple<ConversionCase, bool>> {};

TEST_P(ConversionTest, EveryNalUnitGetsItsLength) {
  const auto& [c, bHevc] = GetParam();
  m_video = {bHevc ? videoSource(1, "hvc1") : videoSource(1, "avc1")};
  ASSERT_EQ(openWith(), 0);
  // This frame becomes the configuration and sets u32AnnexB. Without it, the case's own bytes
  // would be the first frame and would be kept as the configuration too.
  ASSERT_EQ(putVideo(kSps, 0, true), 0);
  ASSERT_EQ(video()->u32AnnexB, 1u);
  // The first sample takes 10 bytes, so the frame under test begins at 44 + 10 = 54.
  const uint64_t u64Offset = kFirstSample + 10;
  Bytes in = c.in;
  // Built by hand rather than with putVideo(), because put() writes the converted length back into
  // the frame and the test needs to see it. For "ShortStartCode" u32Length goes in as 6 and comes
  // out as 7.
  MuxFrame f{in.data(), static_cast<uint32_t>(in.size()), MUX_STREAM_VIDEO, 1, 40, 0, 0};
  uint64_t u64Estimate = 0;
  ASSERT_EQ(put(f, &u64Estimate), 0);
  EXPECT_EQ(f.u32Length, c.out.size());
  // The empty frame also gets its entry: its size is 0 and its offset is 54, the same offset the
  // next frame will have.
  EXPECT_EQ(stsz().back(), c.out.size());
  EXPECT_EQ(co64(video()).back(), u64Offset);
  EXPECT_EQ(video()->u64TotalBytes, 10 + c.out.size());
  EXPECT_EQ(sampleAt(u64Offset, static_cast<uint32_t>(c.out.size())), c.out);
  EXPECT_EQ(outputBytes().size(), u64Offset + c.out.size());
  // The estimate starts from where the output stands after the frame.
  EXPECT_GT(u64Estimate, u64Offset + c.out.size());
  // One more frame shows that the offset moved on by the converted size and not by the input size.
  // After "ShortStartCode" it starts at 54 + 7 = 61.
  ASSERT_EQ(putVideo(Bytes{0, 0, 1, 0x41, 0x9A}, 80), 0);
  EXPECT_EQ(co64(video()).back(), u64Offset + c.out.size());
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ConversionTest,
    ::testing::Combine(
        ::testing::Values(
            ConversionCase{"ShortStartCode", {0, 0, 1, 0x65, 0xAA, 0xBB}, {0, 0, 0, 3, 0x65, 0xAA, 0xBB}},
            ConversionCase{"LongStartCode", {0, 0, 0, 1, 0x41, 0x9A}, {0, 0, 0, 2, 0x41, 0x9A}},
            ConversionCase{"GarbageBeforeStartCode", {0xAA, 0xBB, 0, 0, 0, 1, 0x65, 0xCC}, {0, 0, 0, 2, 0x65, 0xCC}},
            ConversionCase{"NoStartCodeKeepsWholeFrame", {0x65, 1, 2, 3, 4}, {0, 0, 0, 5, 0x65, 1, 2, 3, 4}},
            ConversionCase{"ShortStartCodesInside",
                           {0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x06, 0x05, 0x80, 0, 0, 1, 0x65, 0xAA},
                           {0, 0, 0, 2, 0x09, 0xF0, 0, 0, 0, 3, 0x06, 0x05, 0x80, 0, 0, 0, 2, 0x65, 0xAA}},
            ConversionCase{"LongStartCodesInside",
                           {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x65, 0xAA, 0xBB, 0, 0, 0, 1, 0x01, 0x9A},
                           {0, 0, 0, 2, 0x09, 0xF0, 0, 0, 0, 3, 0x65, 0xAA, 0xBB, 0, 0, 0, 2, 0x01, 0x9A}},
            ConversionCase{"GarbageThenBothForms",
                           {0x11, 0x22, 0x33, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x65, 0xAA, 0, 0, 1, 0x65, 0xBB},
                           {0, 0, 0, 2, 0x09, 0xF0, 0, 0, 0, 2, 0x65, 0xAA, 0, 0, 0, 2, 0x65, 0xBB}},
            // Zero bytes before a start code or at the end of the frame
            // belong to no NAL unit.
            ConversionCase{"TrailingZerosBeforeStartCode",
                           {0, 0, 1, 0x06, 0x05, 0x80, 0, 0, 0, 0, 0, 1, 0x65, 0x88},
                           {0, 0, 0, 3, 0x06, 0x05, 0x80, 0, 0, 0, 2, 0x65, 0x88}},
            ConversionCase{"TrailingZerosAtTheEnd", {0, 0, 1, 0x65, 0x88, 0, 0, 0}, {0, 0, 0, 2, 0x65, 0x88}},
            ConversionCase{"EmptyUnitsLeftOut", {0, 0, 1, 0, 0, 0, 1, 0x65, 0x88, 0, 0, 1}, {0, 0, 0, 2, 0x65, 0x88}},
            // 00 00 03 is emulation prevention inside a unit, not a start code.
            ConversionCase{
                "EmulationPreventionStays", {0, 0, 1, 0x65, 0, 0, 3, 1, 0x80}, {0, 0, 0, 6, 0x65, 0, 0, 3, 1, 0x80}},
            ConversionCase{"EmptyFrame", {}, {}}),
        ::testing::Bool()),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores and must be unique, so the codec
      // is added as a suffix, as in "ShortStartCode_H265".
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_H265" : "_H264");
    });

// On a start code track, frames of 1 to 4 bytes are refused before the tables or the output
// change. A length of 0 is not part of the loop, since an empty frame is accepted as an empty
// sample.
TEST_F(FrameTest, StartCodeFrameTooShortIsRefusedBeforeAnyEntry) {
  m_video = {videoSource(1, "avc1")};
  ASSERT_EQ(openWith(), 0);
  ASSERT_EQ(putVideo(kSps, 0, true), 0);
  for (size_t n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    const TrackShot before = shot(video());
    const size_t outSize = outputBytes().size();
    // The sync flag is set so that a sync entry added too early would show up in the comparison.
    EXPECT_EQ(putVideo(Bytes(n, 0), 40, true), AV_ERR_INVALID_PARAMETER);
    EXPECT_EQ(errorText(), "invalid frame: too short for start code conversion<convert_bytestream_to_mp4stream");
    EXPECT_EQ(shot(video()), before);
    EXPECT_EQ(outputBytes().size(), outSize);
  }
  // A proper frame afterwards is the second sample.
  ASSERT_EQ(putVideo({0, 0, 1, 0x41, 0x01}, 40, true), 0);
  // The five input bytes lose a 3-byte start code and gain a 4-byte length: 5 - 3 + 4 = 6. The
  // sync table says 2 for this frame, so the four refused ones were not numbered.
  EXPECT_EQ(stsz(), (std::vector<uint32_t>{10, 6}));
  EXPECT_EQ(be32Words(tableBytes(video()->pstStss)), (std::vector<uint32_t>{1, 2}));
}

struct AacCase {
  const char* name;
  uint32_t u32Rate;
  uint32_t u32Channels;
  Bytes config;
};

void PrintTo(const AacCase& c, std::ostream* os) { *os << c.name; }

// Each case opens one audio track without a configuration and lets the first frame create it.
class AacConfigTest : public FrameTest, public ::testing::WithParamInterface<AacCase> {};

// The same 20 payload bytes are used in all cases, so the differing results come from the sample
// rate and channel count given at open. With 45000 Hz no configuration is made, yet the frame is
// still taken and counted.
TEST_P(AacConfigTest, FirstFrameMakesTheConfiguration) {
  const AacCase& c = GetParam();
  m_audio = {audioSource(1, 0xAAC0, c.u32Rate, c.u32Channels)};
  ASSERT_EQ(openWith(), 0);
  ASSERT_EQ(putAudio(Bytes(20, 0x21), 0), 0);
  MuxTrack* t = track(MUX_STREAM_AUDIO, 1);
  EXPECT_EQ(Bytes(t->pbyCodecPrivate, t->pbyCodecPrivate + t->u32CodecPrivateSize), c.config);
  EXPECT_EQ(t->u32SampleCount, 1u);
}

// The two bytes hold 5 bits of object type, 4 bits of rate index and 4 bits of channel count,
// followed by three zero bits. For 48000 Hz stereo that is 00010 0011 0010 000, or 0x11 0x90. The
// rate 45000 has no index, hence the empty result.
INSTANTIATE_TEST_SUITE_P(Rates, AacConfigTest,
                         ::testing::Values(AacCase{"Rate48000Stereo", 48000, 2, {0x11, 0x90}},
                                           AacCase{"Rate44100Mono", 44100, 1, {0x12, 0x08}},
                                           AacCase{"Rate7350", 7350, 1, {0x16, 0x08}},
                                           AacCase{"Rate45000None", 45000, 2, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first frame is copied whole as the configuration. The second frame has the same size but
// other bytes, so the final comparison would notice if it had replaced the copy.
TEST_F(FrameTest, Ac3FirstFrameIsKeptWithItsSize) {
  m_audio = {audioSource(1, 0x2000)};
  ASSERT_EQ(openWith(), 0);
  const Bytes frame = {0x0B, 0x77, 1, 2, 3, 4, 5, 6};
  ASSERT_EQ(putAudio(frame, 0), 0);
  ASSERT_EQ(putAudio(Bytes(8, 9), 32), 0);
  MuxTrack* t = track(MUX_STREAM_AUDIO, 1);
  ASSERT_EQ(t->u32CodecPrivateSize, frame.size());
  EXPECT_EQ(Bytes(t->pbyCodecPrivate, t->pbyCodecPrivate + frame.size()), frame);
}

// The allocation that fails is the one for the copy of the configuration. It has to come before
// payload and table entries are written, so the output still ends at byte 44 and the shot is
// unchanged.
TEST_F(FrameTest, ConfigurationAllocationFailureWritesNothing) {
  m_video = {videoSource(1, "avc1")};
  ASSERT_EQ(openWith(), 0);
  const TrackShot before = shot(video());
  failCall(Call::Alloc, 1);
  EXPECT_EQ(putVideo(kSps, 0, true), AV_ERR_INSUFFICIENT_MEMORY);
  EXPECT_EQ(errorText(), "Insufficient memory to allocate of pbyCodecPrivate<MuxPutOneFrame<MuxPutOneFrame");
  EXPECT_EQ(shot(video()), before);
  EXPECT_EQ(outputBytes().size(), kFirstSample);
}

// An equal timestamp is allowed, but a smaller one is replaced by the last one plus 1: after 40
// the value 30 becomes 41. The caller sees the value used, because put() writes it back into the
// frame.
TEST_F(FrameTest, TimestampsAreForcedForward) {
  m_video = {videoSource(1, "mp4v")};
  ASSERT_EQ(openWith(), 0);
  std::vector<uint32_t> taken;
  for (uint32_t ts : {0u, 40u, 40u, 30u}) {
    Bytes data(4, 1);
    MuxFrame f{data.data(), 4, MUX_STREAM_VIDEO, 1, ts, 0, 0};
    ASSERT_EQ(put(f), 0);
    taken.push_back(f.u32Timestamp);
  }
  EXPECT_EQ(taken, (std::vector<uint32_t>{0, 40, 40, 41}));
  EXPECT_EQ(video()->u32LastTimestamp, 41u);
  // Runs: (1, 40) then (1, 0) written; (1, 1) open.
  EXPECT_EQ(be32Words(tableBytes(video()->pstStts)), (std::vector<uint32_t>{1, 40, 1, 0}));
  EXPECT_EQ(video()->pstStts->s32RunDelta, 1);
  EXPECT_EQ(video()->pstStts->u32RunCount, 1u);
}

// Durations are differences between neighbouring frames, so the starting value of 100 adds no run
// of its own. Four frames give three differences of 40.
TEST_F(FrameTest, FirstTimestampOtherThanZeroCountsOnlyRealSamples) {
  m_video = {videoSource(1, "mp4v")};
  ASSERT_EQ(openWith(), 0);
  for (uint32_t ts : {100u, 140u, 180u, 220u}) ASSERT_EQ(putVideo(Bytes(4, 1), ts), 0);
  const SampleTable* st = video()->pstStts;
  // The last frame's duration is unknown: the runs cover one sample less.
  EXPECT_EQ(st->u32EntrySampleSum + st->u32RunCount, video()->u32SampleCount - 1);
  // The open run is not counted as an entry and is not in the table bytes, so it shows only in
  // s32RunDelta and u32RunCount.
  EXPECT_EQ(st->s32EntryNum, 0);
  EXPECT_EQ(st->s32RunDelta, 40);
  EXPECT_EQ(st->u32RunCount, 3u);
  EXPECT_TRUE(tableBytes(st).empty());
}

// Sync entries are sample numbers that start at 1, so the frame with index 2 is listed as 3.
TEST_F(FrameTest, SyncFramesAreListedByNumber) {
  m_video = {videoSource(1, "mp4v")};
  ASSERT_EQ(openWith(), 0);
  for (uint32_t i = 0; i < 5; ++i) ASSERT_EQ(putVideo(Bytes(4, 1), i * 40, i == 2), 0);
  EXPECT_EQ(be32Words(tableBytes(video()->pstStss)), (std::vector<uint32_t>{3}));
  EXPECT_EQ(video()->pstStss->u32SyncNum, 1u);
}

// The offset is composition time minus timestamp. The first 40 closes the run of two zeros and
// writes (2, 0). The run (2, 40) stays open in the counters, so s32EntryNum is 1 and not 2.
TEST_F(FrameTest, CompositionOffsetRuns) {
  m_video = {videoSource(1, "mp4v")};
  ASSERT_EQ(openWith(65536, MUX_OPT_CTTS), 0);
  const uint32_t offsets[] = {0, 0, 40, 40};
  for (uint32_t i = 0; i < 4; ++i) ASSERT_EQ(putVideo(Bytes(4, 1), i * 40, false, 1, i * 40 + offsets[i]), 0);
  const SampleTable* ct = video()->pstCtts;
  EXPECT_EQ(be32Words(tableBytes(ct)), (std::vector<uint32_t>{2, 0}));
  EXPECT_EQ(ct->s32EntryNum, 1);
  EXPECT_EQ(ct->s32RunDelta, 40);
  EXPECT_EQ(ct->u32RunCount, 2u);
  EXPECT_EQ(video()->u32CttsUsed, 1u);
}

TEST_F(FrameTest, CompositionOffsetsIgnoredWithoutTheOption) {
  m_video = {videoSource(1, "mp4v")};
  ASSERT_EQ(openWith(), 0);
  for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(putVideo(Bytes(4, 1), i * 40, false, 1, i * 40 + 80), 0);
  EXPECT_EQ(video()->u32CttsUsed, 0u);
  // The table stays at its starting value of -1. An opened first run would have raised it to 0, as
  // the timestamp runs show.
  EXPECT_EQ(video()->pstCtts->s32EntryNum, -1);
}

struct EstimateCase {
  const char* name;
  uint32_t u32Options;
  uint32_t u32Expected;
};

void PrintTo(const EstimateCase& c, std::ostream* os) { *os << c.name; }

// Runs one fixed sequence of three video frames and one audio frame under different open options,
// so the expected sizes differ only by what the options add to or take from the tables.
class FileEstimateTest : public FrameTest, public ::testing::WithParamInterface<EstimateCase> {};

TEST_P(FileEstimateTest, EstimateAfterEachFrame) {
  // The 30 bytes of configuration appear in the expected size as the last term of 455 + 8 + 30.
  // Since they are supplied at open and are not in start code form, the 10-byte frames are stored
  // unconverted.
  const Bytes config(30, 0x42);
  m_video = {videoSource(1, "avc1", &config)};
  m_audio = {audioSource(2, 0x0001)};
  ASSERT_EQ(openWith(65536, GetParam().u32Options), 0);
  uint64_t u64Estimate = 0;
  const Bytes frame(10, 0x11);
  for (uint32_t i = 0; i < 3; ++i) {
    Bytes data = frame;
    // Only the first frame is a sync frame, which gives the single 4-byte sync entry. The middle
    // frame alone has a composition offset, 40, so the offsets run 0, 40, 0.
    MuxFrame f{data.data(), 10, MUX_STREAM_VIDEO, 1, i * 40, i * 40 + (i == 1 ? 40u : 0u), i == 0 ? 1u : 0u};
    ASSERT_EQ(put(f, &u64Estimate), 0);
  }
  Bytes pcm(8, 0);
  MuxFrame a{pcm.data(), 8, MUX_STREAM_AUDIO, 2, 0, 0, 0};
  ASSERT_EQ(put(a, &u64Estimate), 0);
  // Each put overwrites the estimate, so the value compared is the one after the audio frame. For
  // "Offsets64" that is 82 + 994 + 56 + 20 = 1152.
  EXPECT_EQ(u64Estimate, GetParam().u32Expected);
  EXPECT_EQ(inst()->u64EstimatedFileSize, u64Estimate);
}

// Position 44 + 38 = 82; moov 116 + (455 + 8 + 30) + 385 = 994.
// Video: stts (EntryNum + 2) * 8, one sync entry 4, w per sample; audio 8 + w.
INSTANTIATE_TEST_SUITE_P(
    Options, FileEstimateTest,
    ::testing::Values(EstimateCase{"Offsets64", 0, 82 + 994 + (16 + 4 + 36) + (8 + 12)},
                      EstimateCase{"Offsets32", MUX_OPT_STCO32, 82 + 994 + (16 + 4 + 24) + (8 + 8)},
                      // Offsets 0, 40, 0: two runs written.
                      EstimateCase{"WithCtts", MUX_OPT_CTTS, 82 + 994 + (16 + 4 + 36 + 16) + (8 + 12)}),
    [](const auto& info) { return std::string(info.param.name); });

// With this option the offsets are 4-byte words. The second is 44 + 10 = 54, right behind the
// first sample.
TEST_F(FrameTest, ThirtyTwoBitOffsets) {
  m_video = {videoSource(1, "mp4v")};
  ASSERT_EQ(openWith(65536, MUX_OPT_STCO32), 0);
  ASSERT_EQ(putVideo(Bytes(10, 1), 0), 0);
  ASSERT_EQ(putVideo(Bytes(6, 1), 40), 0);
  EXPECT_EQ(be32Words(tableBytes(video()->pstStco)), (std::vector<uint32_t>{44, 54}));
}

// The rate is worked out again as frames arrive, from all bytes so far over the latest timestamp.
// It is 40000 after the second frame and 30000 after the third, and these two values become
// maximum and minimum. The first frame, at time 0, leaves no minimum of 0 behind.
TEST_F(FrameTest, BitRatesFollowTheBytes) {
  m_video = {videoSource(1, "mp4v")};
  ASSERT_EQ(openWith(), 0);
  for (uint32_t ts : {0u, 40u, 80u}) ASSERT_EQ(putVideo(Bytes(100, 1), ts), 0);
  MuxTrack* t = video();
  EXPECT_EQ(t->u64TotalBytes, 300u);
  EXPECT_EQ(t->u32Bitrate, 30000u);  // 300 * 8 / 0.08
  EXPECT_EQ(t->u32MinBitrate, 30000u);
  EXPECT_EQ(t->u32MaxBitrate, 40000u);  // 200 * 8 / 0.04
}

TEST_F(FrameTest, MissingEstimatePointerStillTakesTheFrame) {
  m_video = {videoSource(1, "mp4v")};
  ASSERT_EQ(openWith(), 0);
  ASSERT_EQ(putVideo(Bytes(4, 1), 0), 0);
  EXPECT_EQ(video()->u32SampleCount, 1u);
}

// The payload goes out before the frame's table entries count, so a failed write must leave the
// tables as they were. Otherwise they would list a sample the file does not hold.
TEST_F(FrameTest, FailedPayloadLeavesNoEntries) {
  m_video = {videoSource(1, "mp4v")};
  ASSERT_EQ(openWith(64), 0);  // 64-byte output window
  ASSERT_EQ(putVideo(Bytes(10, 1), 0, true), 0);
  const TrackShot before = shot(video());
  failCallOn(Call::Write, "out.mp4", 1);
  // The 100 bytes do not fit into the 64-byte window, so this put has to write to the file and
  // meets the failure within the call.
  EXPECT_EQ(putVideo(Bytes(100, 2), 40, true), AV_ERR_FILE_WRITE);
  EXPECT_EQ(errorText(), "<MuxPutOneFrame");
  MuxErrorInfo info{};
  ASSERT_EQ(MP4MUX(MP4MUXOP_GET_LAST_ERROR, m_hMux, nullptr, &info), 0);
  // The extra information is the length of the refused frame. Reading the error text just before
  // did not clear the record.
  EXPECT_EQ(info.s64Info, 100);
  EXPECT_EQ(shot(video()), before);
  // The file takes no more frames: the next one is refused with the
  // failure's code and changes nothing.
  clearFailures();
  EXPECT_EQ(putVideo(Bytes(7, 3), 80, true), AV_ERR_FILE_WRITE);
  EXPECT_EQ(shot(video()), before);
  EXPECT_EQ(co64(video()), (std::vector<uint64_t>{44}));
  EXPECT_EQ(stsz(), (std::vector<uint32_t>{10}));
}

// Same failure as for an unconverted payload, but on a start code track. The write then happens
// inside the conversion, and the error text names it.
TEST_F(FrameTest, FailedConvertedPayloadCarriesTheConversionMark) {
  m_video = {videoSource(1, "avc1")};
  ASSERT_EQ(openWith(64), 0);
  ASSERT_EQ(putVideo(kSps, 0, true), 0);
  const TrackShot before = shot(video());
  failCallOn(Call::Write, "out.mp4", 1);
  Bytes big(100, 0x41);
  // The remaining 97 bytes are one unit, since 0x41 repeated never forms a start code.
  big[0] = 0, big[1] = 0, big[2] = 1;
  EXPECT_EQ(putVideo(big, 40), AV_ERR_FILE_WRITE);
  EXPECT_EQ(errorText(), "can't write file(bs_write_bytes)<convert_bytestream_to_mp4stream");
  EXPECT_EQ(shot(video()), before);
}

// pszTable is the beginning of a spill file name, such as v_stco in v_stco_1_out.mp4.tmp, and
// selects the table whose write fails. pszTrail is the error text expected for it.
struct TableFailCase {
  const char* name;
  const char* pszTable;
  const char* pszTrail;
};

void PrintTo(const TableFailCase& c, std::ostream* os) { *os << c.name; }

class TableFailureTest : public FrameTest, public ::testing::WithParamInterface<TableFailCase> {};

// Without table memory every entry byte after the first goes through the
// spill file, so a failing spill file write hits the frame's entries at
// once; the entries already appended for the frame are taken back.
TEST_P(TableFailureTest, EntriesOfTheFrameAreTakenBack) {
  const TableFailCase& c = GetParam();
  m_video = {videoSource(1, "mp4v")};
  ASSERT_EQ(openWith(0, MUX_OPT_CTTS), 0);
  // The offset changes with every frame, so each frame closes the run before it and the
  // composition table is written each time. When the fourth frame arrives, (1, 0) and (1, 40) are
  // written and (1, 0) is open.
  const uint32_t offsets[] = {0, 40, 0, 80};
  for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(putVideo(Bytes(5, 1), i * 40, true, 1, i * 40 + offsets[i]), 0);
  const TrackShot before = shot(video());
  failCallOn(Call::Write, c.pszTable, 1, true);
  // The frame is a sync frame with a new offset, so it has something to write to all four tables
  // under test.
  EXPECT_EQ(putVideo(Bytes(5, 2), 120, true, 1, 120 + offsets[3]), AV_ERR_FILE_WRITE);
  EXPECT_EQ(errorText(), c.pszTrail);
  EXPECT_EQ(shot(video()), before);
  clearFailures();
  // The file takes no more frames, and every table still agrees on the
  // three before the failure.
  EXPECT_EQ(putVideo(Bytes(5, 2), 120, true, 1, 120 + offsets[3]), AV_ERR_FILE_WRITE);
  MuxTrack* t = video();
  EXPECT_EQ(t->u32SampleCount, 3u);
  EXPECT_EQ(co64(t).size(), 3u);
  EXPECT_EQ(stsz(), (std::vector<uint32_t>{5, 5, 5}));
  EXPECT_EQ(be32Words(tableBytes(t->pstStss)), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(be32Words(tableBytes(t->pstStts)), (std::vector<uint32_t>{}));  // one run of 40 still open
  // Three samples 40 apart give two differences, and the refused fourth must not have raised this
  // to 3.
  EXPECT_EQ(t->pstStts->u32RunCount, 2u);
  EXPECT_EQ(be32Words(tableBytes(t->pstCtts)), (std::vector<uint32_t>{1, 0, 1, 40}));
}

// The time-to-sample table is missing here because the steady step of 40 only lengthens the open
// run, without a write. FailedRunWriteIsTakenBackWithTheOtherEntries covers it.
INSTANTIATE_TEST_SUITE_P(
    Tables, TableFailureTest,
    ::testing::Values(
        TableFailCase{"ChunkOffsets", "v_stco", "can't write file(bs_write_1byte)<MuxPutOneFrame<MuxPutOneFrame"},
        TableFailCase{"SampleSizes", "v_stsz", "can't write file(bs_write_1byte)<MuxPutOneFrame"},
        TableFailCase{"CompositionOffsets", "v_ctts", "can't write file(bs_write_1byte)<MuxPutOneFrame<MuxPutOneFrame"},
        TableFailCase{"SyncSamples", "v_stss", "can't write file(bs_write_1byte)<MuxPutOneFrame<MuxPutOneFrame"}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers a failure while a duration run is being closed. The restored counters have to show the
// old open run again, two differences of 40, and not the run of 20 that the refused frame would
// have started.
TEST_F(FrameTest, FailedRunWriteIsTakenBackWithTheOtherEntries) {
  m_video = {videoSource(1, "mp4v")};
  ASSERT_EQ(openWith(0), 0);
  for (uint32_t ts : {0u, 40u, 80u}) ASSERT_EQ(putVideo(Bytes(5, 1), ts, true), 0);
  const TrackShot before = shot(video());
  failCallOn(Call::Write, "v_stts", 1, true);
  // The step from 80 to 100 is 20 instead of 40, which forces the open run into the table and so
  // into the failing spill file.
  EXPECT_EQ(putVideo(Bytes(5, 1), 100, true), AV_ERR_FILE_WRITE);  // closes the run (2, 40)
  EXPECT_EQ(shot(video()), before);
  clearFailures();
  EXPECT_EQ(putVideo(Bytes(5, 1), 100, true), AV_ERR_FILE_WRITE);
  EXPECT_EQ(shot(video()), before);
  EXPECT_EQ(be32Words(tableBytes(video()->pstStts)), (std::vector<uint32_t>{}));
  EXPECT_EQ(co64(video()).size(), 3u);
}

}  // namespace
}  // namespace mp4mux_test
