// The recorder fed as a live source feeds it: through a pipe, standard
// input and FIFOs, read once; and inputs made to exhaust its memory.
#include <gtest/gtest.h>

#include <regex>

#include "cli_util.h"
#include "support/media_check.h"

namespace {

using namespace clitest;

struct LiveCase {
  const char* name;
  const char* video;               // fixture
  const char* command;             // run in the temporary directory; V, A: the fixtures' paths
  std::vector<const char*> files;  // the recordings, in order
  int audioFrames;                 // in all files together, 0 without audio
};

std::string expand(std::string text, const std::string& video, const std::string& audio) {
  text = std::regex_replace(text, std::regex("\\bV\\b"), quote(video));
  return std::regex_replace(text, std::regex("\\bA\\b"), quote(audio));
}

class LiveInput : public ::testing::TestWithParam<LiveCase> {};

TEST_P(LiveInput, RecordsTheSamePicturesAsTheFile) {
  const LiveCase& test = GetParam();
  TempDir dir;
  const std::string video = fixture(test.video);
  const std::string command = expand(test.command, video, fixture("aac_48k_stereo.aac"));
  const Result r = run(std::regex_replace(command, std::regex("mp4rec"), recBin()), dir.path());
  ASSERT_EQ(r.status, 0) << command << "\n" << r.err;
  EXPECT_EQ(r.err, "") << command;
  std::vector<std::string> pictures;
  std::vector<std::string> paths;
  int audio = 0;
  for (const char* file : test.files) {
    const std::string path = dir.file(file);
    paths.push_back(path);
    const std::vector<std::string> md5s = mp4mux_test::pictureMd5s(path);
    pictures.insert(pictures.end(), md5s.begin(), md5s.end());
    const auto streams = probeStreams(path);
    ASSERT_EQ(streams.size(), test.audioFrames != 0 ? 2u : 1u) << file;
    EXPECT_EQ(streams[0].at("nb_read_frames"), std::to_string(md5s.size())) << file;
    if (test.audioFrames != 0) audio += std::stoi(streams[1].at("nb_read_frames"));
    EXPECT_EQ(decodeErrors(path), "") << file;
  }
  const std::vector<std::string> expected = mp4mux_test::pictureMd5s(video);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(pictures, expected);
  EXPECT_EQ(audio, test.audioFrames);
  const auto codec =
      std::string(test.video).ends_with(".265") ? mp4mux_test::GstCodec::H265 : mp4mux_test::GstCodec::H264;
  const mp4mux_test::GstPictures gst = mp4mux_test::gstPicturesOfMp4s(paths, codec);
  const mp4mux_test::GstPictures gstExpected = mp4mux_test::gstPicturesOfStream(video, codec);
  EXPECT_EQ(gst.s32Status, 0) << gst.sOther;
  EXPECT_EQ(gst.sOther, "");
  ASSERT_FALSE(gstExpected.checksums.empty()) << gstExpected.sOther;
  EXPECT_EQ(gst.checksums, gstExpected.checksums);
}

// The AAC fixture holds 95 frames.
INSTANTIATE_TEST_SUITE_P(
    Inputs, LiveInput,
    ::testing::Values(
        LiveCase{"File", "h264_main.264", "mp4rec record --video V --audio A --name r -q", {"r.mp4"}, 95},
        LiveCase{
            "StandardInput", "h264_main.264", "cat V | mp4rec record --video - --audio A --name r -q", {"r.mp4"}, 95},
        LiveCase{"StandardInputH265", "h265_main.265", "mp4rec record --video - --name r -q < V", {"r.mp4"}, 0},
        LiveCase{
            "AudioFromAPipe", "h264_main.264", "cat A | mp4rec record --video V --audio - --name r -q", {"r.mp4"}, 95},
        LiveCase{"Fifos",
                 "h264_main.264",
                 "mkfifo v a m && (cat V > v &) && (cat A > a &) && (printf '0\\tgps\\n' > m &) && "
                 "mp4rec record --video v --audio a --meta m --name r -q",
                 {"r.mp4"},
                 95},
        LiveCase{"SegmentsFromAPipe",
                 "h264_main.264",
                 "cat V | mp4rec record --video - --audio A --segment 1 --name s -q",
                 {"s_001.mp4", "s_002.mp4"},
                 95}),
    [](const auto& info) { return std::string(info.param.name); });

// Peak resident memory of the recorder, from GNU time, in bytes.
struct Measured {
  Result result;
  uint64_t peakBytes = 0;
};

// mp4rec with args, reading feed's output on its standard input when feed
// is given.
Measured measure(const std::string& feed, const std::string& args, const std::string& dir) {
  Measured m;
  m.result =
      run((feed.empty() ? "" : feed + " | ") + "/usr/bin/time -f 'peak %M' -o rss.txt " + recBin() + " " + args, dir);
  const Result peak = run("cat rss.txt", dir);
  std::smatch match;
  if (std::regex_search(peak.out, match, std::regex("peak ([0-9]+)"))) m.peakBytes = std::stoull(match[1]) * 1024;
  return m;
}

// The filler NAL unit (type 12) of n bytes after the stream: it belongs to
// the last picture, which grows by that much.
std::string withFiller(const std::string& video, uint64_t bytes) {
  return "(cat " + quote(video) + "; printf '\\0\\0\\1\\014'; head -c " + std::to_string(bytes) +
         " /dev/zero | tr '\\0' '\\377')";
}

constexpr uint64_t kMiB = 1024 * 1024;
// What the recorder needs besides the access units it holds: the library,
// its caches and the input windows.
constexpr uint64_t kFixedMemory = 40 * kMiB;

// The address sanitizer keeps freed blocks in quarantine and adds shadow
// memory of its own, so a sanitized recorder's peak says nothing about
// ours: there the bound is left to the plain build.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPeakIsOurs = false;
#else
constexpr bool kPeakIsOurs = true;
#endif

void expectPeakBelow(uint64_t peakBytes, uint64_t bound) {
  EXPECT_GT(peakBytes, 0u);
  if (kPeakIsOurs) {
    EXPECT_LT(peakBytes, bound);
  }
}

TEST(MemoryBound, HostileInputsAreRefusedInFixedMemory) {
  TempDir dir;
  const std::string video = quote(fixture("h264_main.264"));
  // Telemetry that never ends a line.
  const Measured zero = measure("", "record --video " + video + " --meta /dev/zero --name z -q", dir.path());
  EXPECT_EQ(zero.result.status, 2);
  EXPECT_EQ(zero.result.err, "mp4rec: /dev/zero: line 1: longer than 65536 bytes\n");
  expectPeakBelow(zero.peakBytes, kFixedMemory);
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"rss.txt"});

  // One NAL unit beyond the largest: the pictures before it are recorded.
  const Measured huge =
      measure(withFiller(fixture("h264_main.264"), 70 * kMiB), "record --video - --name h -q", dir.path());
  EXPECT_EQ(huge.result.status, 2);
  EXPECT_NE(huge.result.err.find("more than 64 MiB would have to be held at once; recording the 59 pictures"),
            std::string::npos)
      << huge.result.err;
  expectPeakBelow(huge.peakBytes, 2 * 64 * kMiB + kFixedMemory);
  const auto streams = probeStreams(dir.file("h.mp4"));
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].at("nb_read_frames"), "59");
  EXPECT_EQ(decodeErrors(dir.file("h.mp4")), "");
}

TEST(MemoryBound, ALargePictureCostsAboutItsOwnSize) {
  TempDir dir;
  const uint64_t filler = 40 * kMiB;
  const Measured big =
      measure(withFiller(fixture("h264_main.264"), filler), "record --video - --name b -q", dir.path());
  ASSERT_EQ(big.result.status, 0) << big.result.err;
  expectPeakBelow(big.peakBytes, 2 * filler + kFixedMemory);
  const auto streams = probeStreams(dir.file("b.mp4"));
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].at("nb_read_frames"), "60");
  EXPECT_EQ(decodeErrors(dir.file("b.mp4")), "");
  EXPECT_EQ(mp4mux_test::pictureMd5s(dir.file("b.mp4")), mp4mux_test::pictureMd5s(fixture("h264_main.264")));
}

}  // namespace
