// Where the recorder starts a new file, and what the samples of its files
// look like to players that read them as ISO/IEC 14496-15 lays them out:
// every file of every committed stream is checked sample by sample, and its
// pictures through GStreamer's parser path against the elementary stream.
#include <gtest/gtest.h>

#include <regex>

#include "cli_util.h"
#include "support/media_check.h"
#include "support/sample_check.h"

namespace {

using namespace clitest;

bool isHevc(const std::string& name) { return name.ends_with(".265"); }

mp4mux_test::GstCodec gstCodec(const std::string& name) {
  return isHevc(name) ? mp4mux_test::GstCodec::H265 : mp4mux_test::GstCodec::H264;
}

struct FileCheck {
  double decoded = 0;  // pictures ffprobe decodes
  double samples = 0;
};

// The checks every file of a recording passes; returns its counts.
FileCheck checkFile(const std::string& path) {
  FileCheck counts;
  EXPECT_EQ(mp4::checkVideoSamples(readFile(path)), "") << path;
  const auto streams = probeStreams(path);
  EXPECT_EQ(streams.size(), 1u) << path;
  if (streams.empty()) return counts;
  counts.decoded = std::stod(streams[0].at("nb_read_frames"));
  counts.samples = std::stod(streams[0].at("nb_frames"));
  EXPECT_EQ(decodeErrors(path), "") << path;
  return counts;
}

struct CutCase {
  const char* name;
  const char* video;
  const char* options;
  std::vector<std::string> files;
  double pictures;  // fed, as the stream has them
  double decoded;   // summed over the files
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class RecordsSamples : public ::testing::TestWithParam<CutCase> {};

TEST_P(RecordsSamples, EveryFileDecodesFromItsFirstSample) {
  const CutCase& c = GetParam();
  TempDir dir;
  const Result r = run(
      recBin() + " record --video " + quote(fixture(c.video)) + " --out-dir out --name rec " + c.options + " --quiet",
      dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(listDir(dir.file("out")), c.files);
  EXPECT_EQ(r.err.find("leading (RASL) pictures"), std::string::npos) << r.err;
  FileCheck total;
  std::vector<std::string> paths;
  for (const std::string& name : c.files) {
    paths.push_back(dir.file("out/" + name));
    const FileCheck one = checkFile(paths.back());
    total.decoded += one.decoded;
    total.samples += one.samples;
  }
  EXPECT_EQ(total.samples, c.pictures);
  EXPECT_EQ(total.decoded, c.decoded);

  const auto stream = mp4mux_test::gstPicturesOfStream(fixture(c.video), gstCodec(c.video));
  ASSERT_EQ(stream.s32Status, 0) << stream.sOther;
  ASSERT_EQ(stream.checksums.size(), c.pictures);
  const auto files = mp4mux_test::gstPicturesOfMp4s(paths, gstCodec(c.video));
  EXPECT_EQ(files.s32Status, 0) << files.sOther;
  EXPECT_EQ(files.sOther, "");
  EXPECT_EQ(files.checksums, stream.checksums);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, RecordsSamples,
    ::testing::Values(
        CutCase{"H264Main", "h264_main.264", "", {"rec.mp4"}, 60, 60},
        CutCase{
            "H264HighSlicesSegments", "h264_high_slices.264", "--segment 1", {"rec_001.mp4", "rec_002.mp4"}, 60, 60},
        CutCase{"H265TwoSlices", "h265_two_slices.265", "", {"rec.mp4"}, 30, 30},
        CutCase{"H265MainSegments", "h265_main.265", "--segment 1", {"rec_001.mp4", "rec_002.mp4"}, 60, 60},
        // At 15 pictures a second: IDR 0, CRA 13 with RASL pictures after it
        // (no cut there), IDR 30 at 2 s, CRA 45 without leading pictures.
        CutCase{"H265OpenGopCleanCuts",
                "h265_open_gop.265",
                "--fps 15 --segment 1",
                {"rec_001.mp4", "rec_002.mp4", "rec_003.mp4"},
                60,
                60},
        // The picture size changes at picture 30.
        CutCase{"H264SizeChange", "h264_size_change.264", "", {"rec.mp4", "rec_002.mp4"}, 60, 60}),
    [](const auto& info) { return std::string(info.param.name); });

// Where the nth access unit delimiter (counted from 0) begins.
uint64_t delimiterOffset(const std::vector<uint8_t>& stream, size_t n) {
  for (size_t i = 0; i + 4 < stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 0 && stream[i + 3] == 1 &&
        (stream[i + 4] & 0x1F) == 9 && n-- == 0)
      return i;
  }
  return stream.size();
}

TEST(Cut, SizeChangeStartsANewFileThere) {
  TempDir dir;
  const Result r =
      run(recBin() + " record --video " + quote(fixture("h264_size_change.264")) + " --out-dir out --name sc --quiet",
          dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const uint64_t offset = delimiterOffset(readFile(fixture("h264_size_change.264")), 30);
  EXPECT_NE(r.err.find("h264_size_change.264: byte " + std::to_string(offset) +
                       ": the parameter sets change (picture size 176x144 from here on); out/sc_002.mp4 starts at "
                       "this picture"),
            std::string::npos)
      << r.err;
  const auto first = probeStreams(dir.file("out/sc.mp4"));
  const auto second = probeStreams(dir.file("out/sc_002.mp4"));
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(first[0].at("width") + "x" + first[0].at("height"), "320x240");
  EXPECT_EQ(second[0].at("width") + "x" + second[0].at("height"), "176x144");
  EXPECT_EQ(first[0].at("duration"), "1.000000");
  EXPECT_EQ(second[0].at("duration"), "1.000000");
}

// At 5 pictures a second the CRA picture 13 comes 2.6 s into the first
// file, past twice the segment length, with no clean picture before it.
TEST(Cut, OpenGopWithoutCleanCutWarnsOnceAndLosesOnlyTheLeadingPictures) {
  TempDir dir;
  const Result r = run(recBin() + " record --video " + quote(fixture("h265_open_gop.265")) +
                           " --fps 5 --segment 1 --out-dir out --name og --quiet",
                       dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> files = {"og_001.mp4", "og_002.mp4", "og_003.mp4", "og_004.mp4"};
  ASSERT_EQ(listDir(dir.file("out")), files);
  const std::regex warning(
      "h265_open_gop\\.265: byte [0-9]+: no IDR, BLA or CRA picture without leading pictures "
      "within twice the segment length; out/og_002\\.mp4 starts at this CRA picture");
  EXPECT_TRUE(std::regex_search(r.err, warning)) << r.err;
  EXPECT_EQ(r.err.find("RASL"), r.err.rfind("RASL")) << "warned more than once: " << r.err;
  std::vector<double> decoded, samples;
  for (const std::string& name : files) {
    const FileCheck one = checkFile(dir.file("out/" + name));
    decoded.push_back(one.decoded);
    samples.push_back(one.samples);
  }
  EXPECT_EQ(samples, (std::vector<double>{13, 17, 15, 15}));
  // The two RASL pictures after the CRA picture cannot be decoded.
  EXPECT_EQ(decoded, (std::vector<double>{13, 15, 15, 15}));
}

struct RefusalCase {
  const char* name;
  size_t unitIndex;  // the NAL unit of h265_main.265 to cut short
  size_t keepBytes;  // of it, after its start code
  const char* message;
  bool recordsBefore;  // a file holds the pictures before it
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

// Start codes of every NAL unit of a stream (the position of their 00 00 01).
std::vector<size_t> unitStarts(const std::vector<uint8_t>& s) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 2 < s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) starts.push_back(i);
  }
  return starts;
}

TEST_P(Refusal, ParameterSetsTheRecordCannotHoldAreRefusedWithTheirOffset) {
  const RefusalCase& c = GetParam();
  std::vector<uint8_t> stream = readFile(fixture("h265_main.265"));
  const std::vector<size_t> starts = unitStarts(stream);
  ASSERT_GT(starts.size(), c.unitIndex + 1);
  // A start code begins at its zero byte when it has four.
  auto codeStart = [&](size_t code) { return code > 0 && stream[code - 1] == 0 ? code - 1 : code; };
  const size_t at = starts[c.unitIndex];
  const size_t zero = codeStart(at);
  stream.erase(stream.begin() + static_cast<std::ptrdiff_t>(at + 3 + c.keepBytes),
               stream.begin() + static_cast<std::ptrdiff_t>(codeStart(starts[c.unitIndex + 1])));
  TempDir dir;
  writeFile(dir.file("bad.265"), stream);
  const Result r = run(recBin() + " record --video bad.265 --out-dir out --name bad --quiet", dir.path());
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("bad.265: byte " + std::to_string(zero) + ": " + c.message), std::string::npos) << r.err;
  if (!c.recordsBefore) {
    EXPECT_TRUE(listDir(dir.file("out")).empty());
    return;
  }
  ASSERT_EQ(listDir(dir.file("out")), (std::vector<std::string>{"bad.mp4"}));
  checkFile(dir.file("out/bad.mp4"));
}

// h265_main.265 begins VPS, SPS, PPS, SEI, IDR; its second IRAP picture
// repeats VPS, SPS and PPS from unit 34 on.
INSTANTIATE_TEST_SUITE_P(Units, Refusal,
                         ::testing::Values(RefusalCase{"TruncatedVps", 0, 8, "truncated VPS", false},
                                           RefusalCase{"TruncatedVpsLater", 34, 8, "truncated VPS", true},
                                           RefusalCase{"PpsOfOneByte", 2, 3,
                                                       "parameter set too short for the HEVC configuration record",
                                                       false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
