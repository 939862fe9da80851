/*
 * Checks the ADTS reader against an AAC fixture, a rewritten copy of that fixture and single
 * hand-made headers. The fixture test takes its expected values from ffprobe and also pins them as
 * constants, so a changed fixture or a misread probe shows up. The second test uses the reader's
 * own output on the fixture to build the longer-header stream, and so depends on the first
 * behaviour being right. The parameterized test calls parseAdtsHeader() directly and compares
 * either the fields or the exact error text.
 */
#include "es/adts_reader.h"

#include <gtest/gtest.h>

#include "es_test_util.h"

namespace mp4rec::test {
namespace {

TEST(AdtsReader, FixtureMatchesFfprobe) {
  const std::string path = fixturePath("aac_48k_stereo.aac");
  const std::vector<uint8_t> bytes = readFile(path);
  const std::string probed = runCommand(
      "ffprobe -v error -count_frames -show_entries stream=nb_read_frames,sample_rate,channels "
      "-of csv=p=0 '" +
      path + "'");
  unsigned rate = 0, channels = 0, frames = 0;
  // ffprobe prints the fields in its own order, not the requested one, so the frame count is read
  // last.
  ASSERT_EQ(sscanf(probed.c_str(), "%u,%u,%u", &rate, &channels, &frames), 3) << probed;

  AdtsReader reader(bytes);
  EXPECT_EQ(reader.config().sampleRate, rate);
  EXPECT_EQ(reader.config().channels, channels);
  EXPECT_EQ(reader.config().sampleRate, 48000u);
  EXPECT_EQ(reader.config().channels, 2u);
  EXPECT_EQ(reader.config().objectType, 2u);  // AAC LC
  EXPECT_EQ(reader.config().samplingIndex, 3u);
  unsigned count = 0;
  uint64_t expectedHeader = 0;
  while (auto f = reader.next()) {
    // Each header must start where the previous frame ended, so the reader can neither skip nor
    // reread bytes.
    EXPECT_EQ(f->headerOffset, expectedHeader);
    EXPECT_EQ(f->offset, f->headerOffset + 7);
    // Comparing pointers proves that the frame is a view into the input, not a copy; bytes must
    // therefore outlive the frames.
    EXPECT_EQ(f->data.data(), bytes.data() + f->offset);
    expectedHeader = f->offset + f->data.size();
    ++count;
  }
  EXPECT_FALSE(reader.error());
  EXPECT_EQ(count, frames);
  EXPECT_EQ(count, 95u);
  // The last frame has to end exactly at the end of the file, leaving no tail unread.
  EXPECT_EQ(expectedHeader, bytes.size());
}

// A stream with CRCs: 9-byte headers, the same raw frames.
TEST(AdtsReader, NineByteHeadersAreStripped) {
  const std::vector<uint8_t> plain = readFile(fixturePath("aac_48k_stereo.aac"));
  std::vector<uint8_t> withCrc;
  std::vector<std::vector<uint8_t>> raw;
  AdtsReader plainReader(plain);
  while (auto f = plainReader.next()) {
    raw.emplace_back(f->data.begin(), f->data.end());
    std::vector<uint8_t> header(plain.begin() + f->headerOffset, plain.begin() + f->offset);
    // The ADTS length field covers header and payload, hence the 9 for seven header bytes plus two
    // CRC bytes.
    const uint32_t length = static_cast<uint32_t>(f->data.size()) + 9;
    header[1] &= 0xfe;  // protection_absent = 0
    // The 13-bit length is spread over three bytes, and the masks keep the neighbouring fields.
    // For a 100-byte frame the length is 109: the top two bits are 0, byte 4 gets 13, and the low
    // bits 5 become 0xa0 in byte 5.
    header[3] = static_cast<uint8_t>((header[3] & 0xfc) | (length >> 11));
    header[4] = static_cast<uint8_t>(length >> 3);
    header[5] = static_cast<uint8_t>((header[5] & 0x1f) | ((length & 7) << 5));
    withCrc.insert(withCrc.end(), header.begin(), header.end());
    // Fixed bytes, not a CRC computed from the frame; the test needs only their length.
    withCrc.insert(withCrc.end(), {0xab, 0xcd});
    withCrc.insert(withCrc.end(), f->data.begin(), f->data.end());
  }
  AdtsReader reader(withCrc);
  size_t i = 0;
  while (auto f = reader.next()) {
    ASSERT_LT(i, raw.size());
    EXPECT_EQ(f->offset, f->headerOffset + 9);
    EXPECT_TRUE(std::equal(f->data.begin(), f->data.end(), raw[i].begin(), raw[i].end())) << i;
    ++i;
  }
  EXPECT_FALSE(reader.error());
  // Catches a reader that stops early without an error, which the loop alone would let pass.
  EXPECT_EQ(i, raw.size());
}

struct HeaderCase {
  const char* name;
  std::vector<uint8_t> header;
  const char* error;  // nullptr when it parses
  uint32_t sampleRate;
  uint32_t channels;
};

// Keeps the case name, not a byte dump, in the test listing.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class AdtsHeaderParse : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(AdtsHeaderParse, Fields) {
  // A null result means success, so h is examined only in that case.
  AdtsHeader h;
  const char* why = parseAdtsHeader(GetParam().header, h);
  if (GetParam().error != nullptr) {
    ASSERT_NE(why, nullptr);
    EXPECT_STREQ(why, GetParam().error);
    return;
  }
  ASSERT_EQ(why, nullptr) << why;
  EXPECT_EQ(h.sampleRate, GetParam().sampleRate);
  EXPECT_EQ(h.channels, GetParam().channels);
}

// The length is two bits of byte 3, byte 4 and three bits of byte 5: 0x0c and 0x9f give 96 + 4 =
// 100, while 0x00 and 0xdf give 6, less than the 7-byte header. In "badRateIndex" 0x74 holds index
// 13, beyond the last defined rate. In "severalBlocks" the final 0xfd differs from 0xfc in the low
// bits that count extra blocks.
INSTANTIATE_TEST_SUITE_P(
    Headers, AdtsHeaderParse,
    ::testing::Values(
        // LC, 44.1 kHz, channel configuration 7 (eight channels), 100-byte frame
        HeaderCase{"eightChannels", {0xff, 0xf1, 0x51, 0xc0, 0x0c, 0x9f, 0xfc}, nullptr, 44100, 8},
        HeaderCase{"mono8k", {0xff, 0xf1, 0x6c, 0x40, 0x0c, 0x9f, 0xfc}, nullptr, 8000, 1},
        HeaderCase{"badSync", {0xff, 0xe1, 0x4c, 0x80, 0x0c, 0x9f, 0xfc}, "no ADTS sync word", 0, 0},
        HeaderCase{"layerSet", {0xff, 0xf3, 0x4c, 0x80, 0x0c, 0x9f, 0xfc}, "bad ADTS layer", 0, 0},
        HeaderCase{
            "badRateIndex", {0xff, 0xf1, 0x74, 0x80, 0x0c, 0x9f, 0xfc}, "bad ADTS sampling frequency index", 0, 0},
        HeaderCase{"channelsInPce",
                   {0xff, 0xf1, 0x4c, 0x00, 0x0c, 0x9f, 0xfc},
                   "ADTS channel configuration 0 is not supported",
                   0,
                   0},
        HeaderCase{"lengthBelowHeader", {0xff, 0xf1, 0x4c, 0x80, 0x00, 0xdf, 0xfc}, "bad ADTS frame length", 0, 0},
        HeaderCase{"severalBlocks",
                   {0xff, 0xf1, 0x4c, 0x80, 0x0c, 0x9f, 0xfd},
                   "ADTS frames with several raw data blocks are not supported",
                   0,
                   0},
        HeaderCase{"short", {0xff, 0xf1, 0x4c}, "truncated ADTS header", 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mp4rec::test
