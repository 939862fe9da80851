#include "es/es_detect.h"

#include <gtest/gtest.h>

#include <random>

#include "es_test_util.h"

namespace mp4rec::test {
namespace {

struct DetectCase {
  const char* name;
  const char* fixture;
  const char* nameGiven;  // the path detect() is told
  EsKind expected;
};

// Keeps the case name, not a byte dump, in the test listing.
void PrintTo(const DetectCase& c, std::ostream* os) { *os << c.name; }

class DetectFixture : public ::testing::TestWithParam<DetectCase> {};

TEST_P(DetectFixture, ContentDecides) {
  const std::vector<uint8_t> bytes = readFile(fixturePath(GetParam().fixture));
  EXPECT_EQ(detect(bytes, GetParam().nameGiven), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DetectFixture,
                         ::testing::Values(DetectCase{"h264", "h264_main.264", "h264_main.264", EsKind::h264},
                                           DetectCase{"h264AsBin", "h264_bframes.264", "/x/stream.bin", EsKind::h264},
                                           DetectCase{"h265", "h265_main.265", "h265_main.265", EsKind::h265},
                                           DetectCase{"h265As264", "h265_main.265", "looks_like.264", EsKind::h265},
                                           DetectCase{"h264AsHevc", "h264_main.264", "looks_like.hevc", EsKind::h264},
                                           DetectCase{"aacAsWav", "aac_48k_stereo.aac", "sound.wav", EsKind::aac},
                                           DetectCase{"wavAsAac", "pcm_16k_mono.wav", "sound.AAC", EsKind::wav},
                                           DetectCase{"wavNoExtension", "pcm_16k_mono.wav", "noext", EsKind::wav}),
                         [](const auto& info) { return std::string(info.param.name); });

// A NAL header pair that both codecs accept (H.264 data partition A, H.265
// TRAIL_R) leaves the choice to the extension.
TEST(Detect, ExtensionBreaksTie) {
  const std::vector<uint8_t> ambiguous = {0, 0, 0, 1, 0x02, 0x01, 0x80, 0x40, 0, 0, 1, 0x02, 0x01, 0x88};
  EXPECT_EQ(detect(ambiguous, "a.264"), EsKind::h264);
  EXPECT_EQ(detect(ambiguous, "a.H265"), EsKind::h265);
  EXPECT_EQ(detect(ambiguous, "a.bin"), EsKind::unknown);
  EXPECT_EQ(detect(ambiguous, "a.wav"), EsKind::unknown);
}

// Content that fits no kind goes by the extension, so that the reader of
// that kind can point at the offset where it fails.
TEST(Detect, UnrecognisedContentFallsBackToExtension) {
  std::mt19937 rng(7);
  std::vector<uint8_t> noise(4096);
  for (auto& b : noise) b = static_cast<uint8_t>(rng() | 0x10);  // no zero bytes, so no start codes
  EXPECT_EQ(detect(noise, "x.wav"), EsKind::wav);
  EXPECT_EQ(detect(noise, "dir.264/x"), EsKind::unknown);
  EXPECT_EQ(detect(noise, "x.h264"), EsKind::h264);
  EXPECT_EQ(detect({}, "x.adts"), EsKind::aac);
  EXPECT_EQ(detect({}, "x"), EsKind::unknown);
}

}  // namespace
}  // namespace mp4rec::test
