// Records the committed elementary streams into complete files and checks
// them with ffprobe, an ffmpeg decode and the file's own tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "engine/trailer/trailer_support.h"
#include "support/es_split.h"
#include "support/media_check.h"
#include "support/mp4_parse.h"

namespace trailer_test {
namespace {

using mp4mux_test::fieldNumber;

// Frame times are derived from this rate: picture i is decoded at i / 30 s, expressed in ms by
// es::frameTimeMs.
constexpr uint32_t kVideoFps = 30;
// Passed to finish as the end of the recording. Sixty pictures at 30 fps last exactly 2000 ms, so
// the last sample gets an ordinary length and the video duration can be checked to 1 ms.
constexpr uint32_t kEndTimeMs = 2000;
constexpr uint32_t kPcmFrameSamples = 1024;
constexpr uint32_t kAacFrameSamples = 1024;
constexpr uint32_t kFormatAac = 0xAAC0;
constexpr uint32_t kFormatPcm = 1;
// Big enough for the sample tables of these short recordings to stay in memory; the spill test
// below checks that no .tmp file appears with it.
constexpr uint32_t kLargeCache = 1 << 20;

enum class VideoFixture { None, H264, H264BFrames, H265 };
enum class AudioFixture { None, Aac, Pcm };

std::string fixture(const char* name) { return std::string(MP4MUX_TEST_DATA) + "/" + name; }

// What went into the recording, counted from the split input streams, so that the file is compared
// with its source and not with fixed numbers.
struct Expected {
  uint32_t u32VideoFrames = 0;
  uint32_t u32KeyFrames = 0;
  uint32_t u32AudioFrames = 0;
  uint32_t u32SampleRate = 0;
  uint32_t u32Channels = 0;
};

struct Timed {
  uint32_t u32Time;
  bool bVideo;
  size_t index;
};

// Records the chosen fixtures into path, video and audio interleaved by time.
Expected record(const std::string& dir, const std::string& path, VideoFixture eVideo, AudioFixture eAudio,
                uint32_t u32Options, uint32_t u32CacheSize, std::vector<std::string>* pSpillNames = nullptr) {
  Expected expected;
  // Without video the codec falls to H264. That has no effect, because the unit list stays empty
  // and videoInfo is never attached to the open parameters.
  const es::VideoCodec codec = eVideo == VideoFixture::H265 ? es::VideoCodec::H265 : es::VideoCodec::H264;
  es::VideoStream video;
  if (eVideo != VideoFixture::None) {
    const char* name = eVideo == VideoFixture::H264   ? "h264_main.264"
                       : eVideo == VideoFixture::H265 ? "h265_main.265"
                                                      : "h264_bframes.264";
    video = es::splitVideo(es::readFile(fixture(name)), codec);
  }
  es::AudioStream audio;
  if (eAudio == AudioFixture::Aac) audio = es::splitAdts(es::readFile(fixture("aac_48k_stereo.aac")));
  if (eAudio == AudioFixture::Pcm) audio = es::splitWav(es::readFile(fixture("pcm_16k_mono.wav")), kPcmFrameSamples);

  MuxStreamInfo videoInfo{};
  videoInfo.u32TrackId = 1;
  videoInfo.u32Width = 320;
  videoInfo.u32Height = 240;
  videoInfo.u32Fourcc =
      codec == es::VideoCodec::H265 ? MP4MUX_FOURCC('H', 'E', 'V', 'C') : MP4MUX_FOURCC('H', '2', '6', '4');
  // Points into video.config, which is declared before the recorder and so is still alive when the
  // recorder is destroyed.
  videoInfo.pbyCodecPrivate = video.config.data();
  videoInfo.u32CodecPrivateSize = static_cast<uint32_t>(video.config.size());
  MuxStreamInfo audioInfo{};
  audioInfo.u32TrackId = 2;
  audioInfo.u32SampleRate = audio.u32SampleRate;
  audioInfo.u32BitsPerSample = audio.u32BitsPerSample;
  audioInfo.u32Channels = audio.u32Channels;
  audioInfo.u32FormatTag = eAudio == AudioFixture::Pcm ? kFormatPcm : kFormatAac;
  // Copies three letters without a terminator; the value-initialised struct supplies zeros for
  // whatever follows them.
  std::copy_n("und", 3, audioInfo.abyLanguage);

  MuxOpenParam open = openParam(path, u32Options, u32CacheSize);
  // Both stream infos are always filled in, but only a stream that the case asks for gets its
  // flag, count and pointer here.
  if (eVideo != VideoFixture::None) {
    open.u32Flags |= MUX_OPEN_HAS_VIDEO;
    open.u32VideoNum = 1;
    open.pstVideo = &videoInfo;
  }
  if (eAudio != AudioFixture::None) {
    open.u32Flags |= MUX_OPEN_HAS_AUDIO;
    open.u32AudioNum = 1;
    open.pstAudio = &audioInfo;
  }

  std::vector<Timed> order;
  // The timestamp follows the position in the stream, which is decoding order; the display order
  // enters only through the composition time below.
  for (size_t i = 0; i < video.units.size(); ++i) order.push_back({es::frameTimeMs(i, 1, kVideoFps), true, i});
  const uint32_t u32AudioTicks = eAudio == AudioFixture::Pcm ? kPcmFrameSamples : kAacFrameSamples;
  for (size_t i = 0; i < audio.frames.size(); ++i) {
    order.push_back({es::frameTimeMs(i, u32AudioTicks, audio.u32SampleRate), false, i});
  }
  // The sort must be stable. Video entries were pushed first, so at equal times, such as 0, the
  // picture goes before the audio frame, and frames of one stream keep their order.
  std::stable_sort(order.begin(), order.end(), [](const Timed& a, const Timed& b) { return a.u32Time < b.u32Time; });

  Recorder recorder(fileCallbacks(dir));
  // EXPECT and not ASSERT, here and below: gtest's fatal assertions can only be used in functions
  // returning void, and this one returns the expected values.
  EXPECT_EQ(recorder.open(open), 0) << recorder.lastError().pszText;
  for (const Timed& item : order) {
    MuxFrame frame{};
    // Each frame gets its own buffer, which lives until put has returned. put receives a mutable
    // pointer, so the split fixture itself is not handed out.
    std::vector<uint8_t> data;
    if (item.bVideo) {
      const es::AccessUnit& unit = video.units[item.index];
      data = es::annexbSlices(unit, codec);
      frame.u32StreamType = MUX_STREAM_VIDEO;
      frame.u32TrackId = 1;
      frame.u32Timestamp = item.u32Time;
      // The reorder delay moves all pictures later by the same number of frames, so that reordered
      // pictures need no composition time before their decoding time. With display index 3 and a
      // delay of 1 the picture is shown at 4 / 30 s, about 133 ms.
      frame.u32CompositionTime = es::frameTimeMs(unit.u32DisplayIndex + video.u32ReorderDelay, 1, kVideoFps);
      frame.u32Flags = unit.bKey ? MUX_FRAME_SYNC : 0;
      // Counted from the same flag that marks the frame as a sync sample, and later compared with
      // the number of stss entries.
      expected.u32KeyFrames += unit.bKey ? 1 : 0;
    } else {
      data = audio.frames[item.index];
      frame.u32StreamType = MUX_STREAM_AUDIO;
      frame.u32TrackId = 2;
      frame.u32Timestamp = item.u32Time;
    }
    frame.pbyData = data.data();
    frame.u32Length = static_cast<uint32_t>(data.size());
    EXPECT_EQ(recorder.put(frame), 0) << recorder.lastError().pszText;
  }
  EXPECT_EQ(recorder.finish(kEndTimeMs), 0) << recorder.lastError().pszText;
  // The directory has to be listed between finish and destroy: spill files still exist at this
  // point, and destroy removes them.
  if (pSpillNames != nullptr) *pSpillNames = TempDir::entriesOf(dir);
  recorder.destroy();
  expected.u32VideoFrames = static_cast<uint32_t>(video.units.size());
  expected.u32AudioFrames = static_cast<uint32_t>(audio.frames.size());
  expected.u32SampleRate = audio.u32SampleRate;
  expected.u32Channels = audio.u32Channels;
  return expected;
}

// The codec and profile strings are what ffprobe reports. They are empty for a stream the case
// does not record and are not looked at then.
struct FixtureCase {
  const char* pszName;
  VideoFixture eVideo;
  AudioFixture eAudio;
  uint32_t u32Options;
  const char* pszVideoCodec;
  const char* pszProfile;
  const char* pszAudioCodec;
};

// Found by gtest through argument-dependent lookup; a failing case is then shown by its name and
// not as raw bytes.
void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.pszName; }

class FixtureRecording : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(FixtureRecording, PlaysBackWithTheInputsProperties) {
  const FixtureCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file("rec.mp4");
  const Expected expected = record(dir.path(), path, c.eVideo, c.eAudio, c.u32Options, kLargeCache);

  EXPECT_EQ(mp4mux_test::decodeErrors(path).sOutput, "");
  const mp4mux_test::StreamProbe probe = mp4mux_test::probeStreams(path);
  // Fatal, because the stream fields read below mean nothing if the probe printed anything besides
  // them.
  ASSERT_EQ(probe.sOther, "") << "ffprobe";
  const auto& streams = probe.streams;
  const size_t wanted = (c.eVideo != VideoFixture::None ? 1u : 0u) + (c.eAudio != AudioFixture::None ? 1u : 0u);
  ASSERT_EQ(streams.size(), wanted);
  // Moves past the video stream when there is one, so audio is read from streams[1] in a mixed
  // recording and from streams[0] in an audio-only one.
  size_t next = 0;
  if (c.eVideo != VideoFixture::None) {
    const auto& v = streams[next++];
    EXPECT_EQ(v.at("codec_type"), "video");
    EXPECT_EQ(v.at("codec_name"), c.pszVideoCodec);
    EXPECT_EQ(v.at("profile"), c.pszProfile);
    EXPECT_EQ(v.at("width"), "320");
    EXPECT_EQ(v.at("height"), "240");
    // nb_frames comes from the file's tables and nb_read_frames from really decoding the stream,
    // so the two lines check the index and the data separately.
    EXPECT_EQ(fieldNumber(v, "nb_frames"), expected.u32VideoFrames);
    EXPECT_EQ(fieldNumber(v, "nb_read_frames"), expected.u32VideoFrames);
    EXPECT_NEAR(fieldNumber(v, "duration"), kEndTimeMs / 1000.0, 0.001);
  }
  if (c.eAudio != AudioFixture::None) {
    const auto& a = streams[next++];
    EXPECT_EQ(a.at("codec_type"), "audio");
    EXPECT_EQ(a.at("codec_name"), c.pszAudioCodec);
    EXPECT_EQ(fieldNumber(a, "sample_rate"), expected.u32SampleRate);
    EXPECT_EQ(fieldNumber(a, "channels"), expected.u32Channels);
    if (c.eAudio == AudioFixture::Aac) {
      EXPECT_EQ(fieldNumber(a, "nb_frames"), expected.u32AudioFrames);
    }
    // Length of the input in seconds: AAC frames hold 1024 samples each, while the PCM fixture is
    // taken as 32000 samples, which is 2 s at 16000 Hz.
    const double input =
        (c.eAudio == AudioFixture::Aac ? expected.u32AudioFrames * 1024.0 : 32000.0) / expected.u32SampleRate;
    // The 0.1 s of tolerance is more than one frame of 1024 samples, which lasts 64 ms at 16000
    // Hz.
    EXPECT_NEAR(fieldNumber(a, "duration"), input, 0.1);
  }

  // The tables cover exactly the samples that went in.
  const std::vector<uint8_t> file = es::readFile(path);
  const auto boxes = mp4::parseFile(file);
  for (const mp4::Box* stbl : mp4::findAll(boxes, "stbl")) {
    // The stsz count is the reference for the other tables of the same track; the sample counts of
    // all stts runs must add up to it.
    const uint64_t n = mp4::entries(file, mp4::get(stbl->children, "stsz")).size();
    EXPECT_EQ(mp4::runSamples(mp4::runs(file, mp4::get(stbl->children, "stts"))), n);
    // Optional, since audio tracks carry no stss.
    if (const mp4::Box* stss = mp4::find(stbl->children, "stss")) {
      EXPECT_EQ(mp4::entries(file, *stss).size(), expected.u32KeyFrames);
    }
    // Present only when composition offsets were recorded; the runs must then cover every sample,
    // including those with offset 0.
    if (const mp4::Box* ctts = mp4::find(stbl->children, "ctts")) {
      EXPECT_EQ(mp4::runSamples(mp4::runs(file, *ctts)), n);
    }
  }
}

// The B-frame case sets MUX_OPT_CTTS, without which its composition times would not reach the
// file. The two mixed cases also take 32-bit chunk offsets and user data through the player
// checks.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, FixtureRecording,
    ::testing::Values(
        FixtureCase{"H264Only", VideoFixture::H264, AudioFixture::None, 0, "h264", "Main", ""},
        FixtureCase{"H264BFrames", VideoFixture::H264BFrames, AudioFixture::None, MUX_OPT_CTTS, "h264", "High", ""},
        FixtureCase{"H265Only", VideoFixture::H265, AudioFixture::None, 0, "hevc", "Main", ""},
        FixtureCase{"AacOnly", VideoFixture::None, AudioFixture::Aac, 0, "", "", "aac"},
        FixtureCase{"PcmOnly", VideoFixture::None, AudioFixture::Pcm, 0, "", "", "pcm_s16le"},
        FixtureCase{"H264WithAac", VideoFixture::H264, AudioFixture::Aac, MUX_OPT_STCO32, "h264", "Main", "aac"},
        FixtureCase{"H265WithPcm", VideoFixture::H265, AudioFixture::Pcm, MUX_OPT_UDTA, "hevc", "Main", "pcm_s16le"}),
    [](const ::testing::TestParamInfo<FixtureCase>& info) { return std::string(info.param.pszName); });

// B-frames reach the file as composition offsets: the presentation order
// ffprobe reports is the encoder's.
TEST(FixtureRecordingOrder, BFramePresentationTimesFollowTheStream) {
  TempDir dir;
  const std::string path = dir.file("rec.mp4");
  record(dir.path(), path, VideoFixture::H264BFrames, AudioFixture::None, MUX_OPT_CTTS, kLargeCache);
  // stderr is merged into the parsed output, so an ffprobe error upsets the number parsing or the
  // count of 60 and cannot pass unnoticed.
  const std::string pts = mp4mux_test::runCommand(
                              "ffprobe -v error -select_streams v -show_entries packet=pts "
                              "-of csv=p=0 " +
                              mp4mux_test::shellQuote(path) + " 2>&1")
                              .sOutput;
  std::vector<long> times;
  size_t pos = 0;
  while (pos < pts.size()) {
    const size_t eol = pts.find('\n', pos);
    // For a last line without a newline eol is npos; the huge length is cut by substr at the end
    // of the text, and the next line then ends the loop.
    times.push_back(std::stol(pts.substr(pos, eol - pos)));
    pos = eol == std::string::npos ? pts.size() : eol + 1;
  }
  ASSERT_EQ(times.size(), 60u);
  EXPECT_FALSE(std::is_sorted(times.begin(), times.end()));  // decoding order differs from presentation
  std::sort(times.begin(), times.end());
  EXPECT_EQ(std::adjacent_find(times.begin(), times.end()), times.end());  // one picture per presentation time
}

// A recording whose tables spilled into files (and whose output window is
// small enough that box sizes are patched on disk) is the same file as one
// whose tables stayed in memory.
TEST(FixtureRecordingSpill, SpilledTablesGiveTheSameBytes) {
  TempDir dir;
  const std::string whole = dir.file("whole.mp4");
  record(dir.path(), whole, VideoFixture::H264, AudioFixture::Aac, MUX_OPT_CTTS, kLargeCache);
  EXPECT_EQ(dir.entries().size(), 1u);  // no spill file was ever made
  const std::vector<uint8_t> reference = es::readFile(whole);
  // A cache of 1024 bytes lets tables start in memory and spill later; 0 leaves them no memory at
  // all.
  for (uint32_t u32Cache : {1024u, 0u}) {
    const std::string spilled = dir.file("spilled_" + std::to_string(u32Cache) + ".mp4");
    std::vector<std::string> names;
    record(dir.path(), spilled, VideoFixture::H264, AudioFixture::Aac, MUX_OPT_CTTS, u32Cache, &names);
    // At least four .tmp files must have existed before destroy, which proves that the spilling
    // path really ran.
    EXPECT_GT(std::count_if(names.begin(), names.end(),
                            [](const std::string& n) { return n.find(".tmp") != std::string::npos; }),
              3)
        << "cache " << u32Cache;
    // Compared inside EXPECT_TRUE, so a mismatch does not print two whole files.
    EXPECT_TRUE(es::readFile(spilled) == reference) << "cache " << u32Cache;
  }
  for (const std::string& name : dir.entries()) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

}  // namespace
}  // namespace trailer_test
