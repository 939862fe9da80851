// Streams whose pictures come out of presentation order, recorded from the
// raw stream: presentation times from the pictures' order counts, decoding
// times and composition offsets by the component, an edit list by the
// muxer. Checked with ffmpeg, ffprobe and GStreamer against the elementary
// stream's own decode, beside an audio track; streams that do not reorder
// keep their decoding-order times.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "cli_util.h"
#include "support/media_check.h"
#include "support/mp4_parse.h"

namespace {

using namespace clitest;
using mp4mux_test::GstCodec;

constexpr double kTimeTolerance = 1e-6;

struct ReorderCase {
  const char* file;
  GstCodec codec;
};

void PrintTo(const ReorderCase& c, std::ostream* os) { *os << c.file; }

std::vector<std::string> recordings(const std::string& dir) {
  std::vector<std::string> paths;
  for (const std::string& name : listDir(dir)) {
    if (name.ends_with(".mp4")) paths.push_back(dir + "/" + name);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

void expectStrictlyRising(const std::vector<double>& times, const std::string& what) {
  ASSERT_FALSE(times.empty()) << what;
  for (size_t i = 0; i < times.size(); ++i) {
    ASSERT_FALSE(std::isnan(times[i])) << what << " " << i;
    if (i > 0) {
      EXPECT_GT(times[i], times[i - 1] + kTimeTolerance) << what << " " << i;
    }
  }
}

class ReorderedRecording : public ::testing::TestWithParam<ReorderCase> {};

TEST_P(ReorderedRecording, PicturesPlayInPresentationOrderInStepWithTheAudio) {
  const ReorderCase& c = GetParam();
  const std::string stream = fixture(c.file);
  TempDir dir;
  const Result r = run(recBin() + " record --video " + quote(stream) + " --audio " +
                           quote(fixture("aac_48k_stereo.aac")) + " --name p --quiet",
                       dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> files = recordings(dir.path());
  ASSERT_FALSE(files.empty());

  std::vector<std::string> md5s;
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    EXPECT_EQ(decodeErrors(path), "");
    const std::vector<uint8_t> bytes = readFile(path);
    const std::vector<mp4::Box> boxes = mp4::parseFile(bytes);
    EXPECT_NE(mp4::find(boxes, "moov/trak[0]/edts/elst"), nullptr);
    EXPECT_EQ(mp4::find(boxes, "moov/trak[1]/edts"), nullptr);
    // Presentation starts at 0 for both tracks and rises picture by
    // picture; decoding times rise and never pass the presentation.
    const std::vector<double> shown = mp4mux_test::frameTimes(path, "v:0");
    expectStrictlyRising(shown, "video frame");
    EXPECT_NEAR(shown.front(), 0.0, kTimeTolerance);
    const std::vector<mp4mux_test::PacketTime> audio = mp4mux_test::packetTimes(path, "a:0");
    ASSERT_FALSE(audio.empty());
    EXPECT_NEAR(audio.front().dPts, 0.0, kTimeTolerance);
    const std::vector<mp4mux_test::PacketTime> video = mp4mux_test::packetTimes(path, "v:0");
    std::vector<double> decoding;
    for (const mp4mux_test::PacketTime& p : video) {
      decoding.push_back(p.dDts);
      EXPECT_LE(p.dDts, p.dPts + kTimeTolerance);
    }
    expectStrictlyRising(decoding, "video packet");
    const std::vector<std::string> mine = mp4mux_test::pictureMd5s(path);
    md5s.insert(md5s.end(), mine.begin(), mine.end());
    const mp4mux_test::GstPictures gst = mp4mux_test::gstPicturesOfMp4(path, c.codec);
    EXPECT_EQ(gst.s32Status, 0);
    EXPECT_EQ(gst.sOther, "");
    expectStrictlyRising(gst.times, "GStreamer picture");
  }
  const std::vector<std::string> expected = mp4mux_test::pictureMd5s(stream);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(md5s, expected);
  const mp4mux_test::GstPictures gstStream = mp4mux_test::gstPicturesOfStream(stream, c.codec);
  ASSERT_FALSE(gstStream.checksums.empty());
  EXPECT_EQ(mp4mux_test::gstPicturesOfMp4s(files, c.codec).checksums, gstStream.checksums);
}

INSTANTIATE_TEST_SUITE_P(Record, ReorderedRecording,
                         ::testing::Values(ReorderCase{"h264_bframes.264", GstCodec::H264},
                                           ReorderCase{"h264_bpyramid.264", GstCodec::H264},
                                           ReorderCase{"h265_bframes_slices.265", GstCodec::H265},
                                           ReorderCase{"h265_open_gop.265", GstCodec::H265}),
                         [](const ::testing::TestParamInfo<ReorderCase>& i) {
                           std::string name = i.param.file;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

// A stream in presentation order is recorded as before: every picture at
// its decoding-order time, no composition offsets and no edit list.
TEST(Record, StreamsWithoutReorderingKeepTheirDecodingOrderTimes) {
  for (const char* file : {"h264_main.264", "h265_main.265"}) {
    SCOPED_TRACE(file);
    TempDir dir;
    const Result r = run(recBin() + " record --video " + quote(fixture(file)) + " --name p --quiet", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string path = dir.file("p.mp4");
    EXPECT_EQ(decodeErrors(path), "");
    const std::vector<uint8_t> bytes = readFile(path);
    const std::vector<mp4::Box> boxes = mp4::parseFile(bytes);
    EXPECT_EQ(mp4::find(boxes, "moov/trak[0]/edts"), nullptr);
    EXPECT_EQ(mp4::find(boxes, "moov/trak[0]/mdia/minf/stbl/ctts"), nullptr);
    const std::vector<mp4mux_test::PacketTime> video = mp4mux_test::packetTimes(path, "v:0");
    ASSERT_EQ(video.size(), 60u);
    for (size_t i = 0; i < video.size(); ++i) {
      // Picture i at 30 pictures a second, to the nearest millisecond.
      const auto ms = static_cast<double>(std::llround(static_cast<double>(i) * 1000.0 / 30));
      EXPECT_NEAR(video[i].dPts * 1000, ms, 1e-3) << "picture " << i;
      EXPECT_NEAR(video[i].dDts * 1000, ms, 1e-3) << "picture " << i;
    }
    EXPECT_EQ(mp4mux_test::pictureMd5s(path), mp4mux_test::pictureMd5s(fixture(file)));
  }
}

}  // namespace
