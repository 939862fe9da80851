/*
 * Checks WavReader against a PCM fixture, with ffprobe as the independent witness, and against
 * WAVE images that makeWav builds in memory from a table of cases. Both tests drain next() until
 * it returns nothing and check that the 20 ms buffers follow one another without a gap, in samples
 * and in byte offsets.
 */
#include "es/wav_reader.h"

#include <gtest/gtest.h>

#include "es_test_util.h"
#include "wav_builder.h"

namespace mp4rec::test {
namespace {

TEST(WavReader, FixtureIn20msBuffers) {
  const std::string path = fixturePath("pcm_16k_mono.wav");
  const std::vector<uint8_t> bytes = readFile(path);
  const std::string probed =
      runCommand("ffprobe -v error -show_entries stream=sample_rate,channels,duration_ts -of csv=p=0 '" + path + "'");
  unsigned rate = 0, channels = 0;
  unsigned long samples = 0;
  // All three fields must parse before anything is compared; otherwise the test stops here and
  // prints what ffprobe wrote.
  ASSERT_EQ(sscanf(probed.c_str(), "%u,%u,%lu", &rate, &channels, &samples), 3) << probed;

  WavReader reader(bytes);
  ASSERT_FALSE(reader.error()) << reader.error()->message;
  EXPECT_FALSE(reader.warning());
  EXPECT_EQ(reader.format().sampleRate, rate);
  EXPECT_EQ(reader.format().channels, channels);
  EXPECT_EQ(reader.format().sampleRate, 16000u);
  EXPECT_EQ(reader.format().channels, 1u);
  EXPECT_EQ(reader.format().bitsPerSample, 16u);
  EXPECT_EQ(reader.totalSamples(), samples);
  EXPECT_EQ(reader.totalSamples(), 32000u);
  unsigned count = 0;
  while (auto b = reader.next()) {
    EXPECT_EQ(b->samples, 320u);
    EXPECT_EQ(b->data.size(), 640u);
    EXPECT_EQ(b->firstSample, count * 320u);
    EXPECT_EQ(b->offset, reader.dataOffset() + count * 640u);
    ++count;
  }
  EXPECT_EQ(count, 100u);
  // 32000 mono samples of 2 bytes are 64000 bytes, so the data chunk has to end exactly where the
  // file does.
  EXPECT_EQ(reader.dataOffset() + 64000, bytes.size());
}

struct BufferCase {
  const char* name;
  WavSpec spec;
  unsigned buffers;
};

// Keeps the case name, not a byte dump, in the test listing.
void PrintTo(const BufferCase& c, std::ostream* os) { *os << c.name; }

class WavBuffers : public ::testing::TestWithParam<BufferCase> {};

// Buffer i starts at sample i * rate / 50 whatever the rate, so buffer
// times never drift; the last buffer takes what is left.
TEST_P(WavBuffers, CoverEverySampleOnce) {
  const WavSpec& s = GetParam().spec;
  const std::vector<uint8_t> bytes = makeWav(s);
  WavReader reader(bytes);
  ASSERT_FALSE(reader.error()) << reader.error()->message << " at " << reader.error()->offset;
  EXPECT_FALSE(reader.warning());
  EXPECT_EQ(reader.format().sampleRate, s.sampleRate);
  EXPECT_EQ(reader.format().channels, s.channels);
  // Two bytes per sample, because every case keeps the default of 16 bits.
  const uint32_t frameBytes = s.channels * 2;
  uint64_t next = 0;
  unsigned count = 0;
  while (auto b = reader.next()) {
    EXPECT_EQ(b->firstSample, next);
    // The division rounds down per buffer, not per step: at 11025 Hz, where 20 ms is 220.5
    // samples, buffers start at 0, 220, 441 and so on, and their lengths alternate between 220 and
    // 221.
    EXPECT_EQ(b->firstSample, uint64_t{count} * s.sampleRate / 50);
    EXPECT_EQ(b->data.size(), uint64_t{b->samples} * frameBytes);
    EXPECT_EQ(b->offset, reader.dataOffset() + b->firstSample * frameBytes);
    next += b->samples;
    ++count;
  }
  EXPECT_EQ(next, s.dataBytes / frameBytes);
  EXPECT_EQ(count, GetParam().buffers);
}

// In partialLast, 20 ms is 882 frames of 4 bytes; three full buffers leave 400 bytes, so a fourth
// holds 100 frames. An empty data chunk is no error and gives no buffer.
INSTANTIATE_TEST_SUITE_P(
    Formats, WavBuffers,
    ::testing::Values(
        BufferCase{"mono16k", {.dataBytes = 32000}, 50},
        BufferCase{"rate11025", {.sampleRate = 11025, .channels = 2, .dataBytes = 11025 * 4}, 50},
        BufferCase{"partialLast", {.sampleRate = 44100, .channels = 2, .dataBytes = 882 * 4 * 3 + 400}, 4},
        BufferCase{"extensible", {.sampleRate = 48000, .channels = 6, .dataBytes = 48000 * 12, .extensible = true}, 50},
        BufferCase{"largerFmtAndListFirst",
                   {.sampleRate = 8000, .dataBytes = 16000, .fmtSize = 18, .listBeforeFmt = true},
                   50},
        BufferCase{"emptyData", {.dataBytes = 0}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mp4rec::test
