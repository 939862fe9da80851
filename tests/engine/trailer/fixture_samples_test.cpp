// Records every committed video stream, each access unit whole (AUD, SEI,
// parameter sets and every slice behind their start codes), and checks
// the samples as players that follow ISO/IEC 14496-15 read them: a chain
// of length-prefixed NAL units, sync samples at IDR/IRAP pictures, and the
// same pictures through GStreamer's parser path as the elementary stream.
#include <gtest/gtest.h>

#include "engine/trailer/trailer_support.h"
#include "support/es_split.h"
#include "support/media_check.h"
#include "support/sample_check.h"

namespace trailer_test {
namespace {

constexpr uint32_t kVideoFps = 30;
constexpr uint32_t kLargeCache = 1 << 20;

std::string fixture(const char* name) { return std::string(MP4MUX_TEST_DATA) + "/" + name; }

struct SampleCase {
  const char* pszName;
  const char* pszFile;
  es::VideoCodec eCodec;
  bool bConfigAtOpen;  // else the engine takes it from the first frame
  uint32_t u32Options;
};

void PrintTo(const SampleCase& c, std::ostream* os) { *os << c.pszName; }

// Returns the number of pictures fed.
size_t record(const SampleCase& c, const std::string& dir, const std::string& path) {
  const es::VideoStream video = es::splitVideo(es::readFile(fixture(c.pszFile)), c.eCodec);
  MuxStreamInfo info{};
  info.u32TrackId = 1;
  info.u32Width = 320;
  info.u32Height = 240;
  info.u32Fourcc =
      c.eCodec == es::VideoCodec::H265 ? MP4MUX_FOURCC('h', 'v', 'c', '1') : MP4MUX_FOURCC('a', 'v', 'c', '1');
  if (c.bConfigAtOpen) {
    info.pbyCodecPrivate = const_cast<uint8_t*>(video.config.data());
    info.u32CodecPrivateSize = static_cast<uint32_t>(video.config.size());
  }
  MuxOpenParam open = openParam(path, c.u32Options, kLargeCache);
  open.u32Flags |= MUX_OPEN_HAS_VIDEO;
  open.u32VideoNum = 1;
  open.pstVideo = &info;
  Recorder recorder(fileCallbacks(dir));
  EXPECT_EQ(recorder.open(open), 0) << recorder.lastError().pszText;
  for (size_t i = 0; i < video.units.size(); ++i) {
    const es::AccessUnit& unit = video.units[i];
    std::vector<uint8_t> data = es::annexbUnit(unit);
    MuxFrame frame{};
    frame.pbyData = data.data();
    frame.u32Length = static_cast<uint32_t>(data.size());
    frame.u32StreamType = MUX_STREAM_VIDEO;
    frame.u32TrackId = 1;
    frame.u32Timestamp = es::frameTimeMs(i, 1, kVideoFps);
    frame.u32CompositionTime = es::frameTimeMs(unit.u32DisplayIndex + video.u32ReorderDelay, 1, kVideoFps);
    frame.u32Flags = unit.bKey ? MUX_FRAME_SYNC : 0;
    EXPECT_EQ(recorder.put(frame), 0) << recorder.lastError().pszText;
  }
  // The track lasts until the last picture is shown, so that no reader
  // clips the pictures that are shown after the last one decoded.
  const uint32_t u32End = es::frameTimeMs(video.units.size() + video.u32ReorderDelay, 1, kVideoFps);
  EXPECT_EQ(recorder.finish(u32End), 0) << recorder.lastError().pszText;
  recorder.destroy();
  return video.units.size();
}

std::string firstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (a[i] != b[i]) return "pictures differ from number " + std::to_string(i);
  }
  return a.size() == b.size() ? std::string() : "counts differ";
}

class FixtureSamples : public ::testing::TestWithParam<SampleCase> {};

TEST_P(FixtureSamples, EveryNalUnitHasItsLengthAndEveryPlayerSeesThePictures) {
  const SampleCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file("rec.mp4");
  const size_t pictures = record(c, dir.path(), path);

  EXPECT_EQ(mp4::checkVideoSamples(es::readFile(path)), "");
  EXPECT_EQ(mp4mux_test::decodeErrors(path).sOutput, "");
  const mp4mux_test::StreamProbe probe = mp4mux_test::probeStreams(path);
  EXPECT_EQ(probe.sOther, "");
  ASSERT_EQ(probe.streams.size(), 1u);
  EXPECT_EQ(mp4mux_test::fieldNumber(probe.streams[0], "nb_read_frames"), pictures);

  const auto codec = c.eCodec == es::VideoCodec::H265 ? mp4mux_test::GstCodec::H265 : mp4mux_test::GstCodec::H264;
  const mp4mux_test::GstPictures stream = mp4mux_test::gstPicturesOfStream(fixture(c.pszFile), codec);
  ASSERT_EQ(stream.s32Status, 0) << stream.sOther;
  ASSERT_EQ(stream.checksums.size(), pictures) << stream.sOther;
  const mp4mux_test::GstPictures file = mp4mux_test::gstPicturesOfMp4(path, codec);
  EXPECT_EQ(file.s32Status, 0) << file.sOther;
  EXPECT_EQ(file.sOther, "");
  EXPECT_EQ(file.checksums, stream.checksums) << firstDifference(file.checksums, stream.checksums);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, FixtureSamples,
    ::testing::Values(SampleCase{"H264Main", "h264_main.264", es::VideoCodec::H264, true, 0},
                      SampleCase{"H264BFrames", "h264_bframes.264", es::VideoCodec::H264, true, MUX_OPT_CTTS},
                      SampleCase{"H264HighSlices", "h264_high_slices.264", es::VideoCodec::H264, false, 0},
                      SampleCase{"H264SizeChange", "h264_size_change.264", es::VideoCodec::H264, false, 0},
                      SampleCase{"H265Main", "h265_main.265", es::VideoCodec::H265, false, 0},
                      SampleCase{"H265TwoSlices", "h265_two_slices.265", es::VideoCodec::H265, true, 0},
                      SampleCase{"H265OpenGop", "h265_open_gop.265", es::VideoCodec::H265, true, MUX_OPT_CTTS}),
    [](const ::testing::TestParamInfo<SampleCase>& info) { return std::string(info.param.pszName); });

}  // namespace
}  // namespace trailer_test
