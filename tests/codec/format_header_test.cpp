/*
 * Tests the two readers that turn little-endian wave and bitmap headers into WaveFormatRec and
 * BitmapFormatRec. Helpers build a header with chosen fields, and a test passes it with a length
 * of its own, so the stated sizes and the bytes given can disagree. The results show which fields
 * are copied, corrected or cleared, when a record stays untouched, and that the extra-data pointer
 * refers into the caller's buffer, which therefore has to outlive the record.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "codec/format_header.h"
#include "codec_test_util.h"

namespace {

using codec_test::Bytes;

void put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Low half first: 44100 is 0xAC44 and is stored as 44 AC 00 00.
void put32(Bytes& b, size_t at, uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}

// cbSize is what the header claims and extra is what really follows the 18 fixed bytes; they are
// separate so that a test can make them differ. The extra bytes count up from 0xA0.
Bytes waveHeader(uint32_t tag, uint32_t channels, uint32_t rate, uint32_t avg, uint32_t align, uint32_t bits,
                 uint32_t cbSize, size_t extra) {
  Bytes b(18 + extra, 0);
  put16(b, 0, tag);
  put16(b, 2, channels);
  put32(b, 4, rate);
  put32(b, 8, avg);
  put16(b, 12, align);
  put16(b, 14, bits);
  put16(b, 16, cbSize);
  for (size_t i = 0; i < extra; ++i) {
    b[18 + i] = static_cast<uint8_t>(0xA0 + i);
  }
  return b;
}

class FormatHeaderTest : public ::testing::Test {
 protected:
  // Only fill and copy are set; the other callbacks stay null, so a reader that called one of them
  // would crash the test.
  void SetUp() override {
    mem_.pfnFill = memset;
    mem_.pfnCopy = memcpy;
  }
  MemCallbacks mem_{};
};

TEST_F(FormatHeaderTest, WaveFieldsAreRead) {
  const Bytes h = waveHeader(0x55, 2, 44100, 16000, 1, 0, 2, 2);
  WaveFormatRec r;
  // The 0x5A pattern makes the zero checks below meaningful: reserved fields read as 0 only if the
  // call clears them.
  memset(&r, 0x5A, sizeof(r));
  ASSERT_EQ(mp4mux_set_wave_format(&mem_, h.data(), static_cast<uint32_t>(h.size()), &r), 0);
  EXPECT_EQ(r.u32Reserved0, 0u);
  EXPECT_EQ(r.u32FormatTag, 0x55u);
  EXPECT_EQ(r.u32Channels, 2u);
  EXPECT_EQ(r.u32SamplesPerSec, 44100u);
  EXPECT_EQ(r.u32AvgBytesPerSec, 16000u);
  EXPECT_EQ(r.u32BlockAlign, 1u);
  EXPECT_EQ(r.u32BitsPerSample, 0u);
  EXPECT_EQ(r.pbyExtra, h.data() + 18);
  EXPECT_EQ(r.u32ExtraSize, 2u);
  EXPECT_EQ(r.u32Reserved1, 0u);
}

TEST_F(FormatHeaderTest, PcmBitsAreRoundedUpToWholeBytes) {
  // Average rate and alignment are 0 in the header, so the expected values must be computed: 12
  // bits round up to 16, the alignment is 2 * 16 / 8 = 4, and the rate is 44100 * 4 = 176400.
  const Bytes h = waveHeader(1, 2, 44100, 0, 0, 12, 0, 0);
  WaveFormatRec r{};
  ASSERT_EQ(mp4mux_set_wave_format(&mem_, h.data(), static_cast<uint32_t>(h.size()), &r), 0);
  EXPECT_EQ(r.u32FormatTag, 1u);
  EXPECT_EQ(r.u32BitsPerSample, 16u);
  EXPECT_EQ(r.u32BlockAlign, 4u);
  EXPECT_EQ(r.u32AvgBytesPerSec, 176400u);
}

TEST_F(FormatHeaderTest, ExtensibleTagWithConsistentPcmFieldsBecomesPcm) {
  // The fields agree with each other: 2 * 24 / 8 = 6 bytes per block and 6 * 48000 = 288000 bytes
  // per second. That agreement lets the tag 0xFFFE become 1, while the 22 extra bytes are kept.
  const Bytes consistent = waveHeader(0xFFFE, 2, 48000, 2 * 24 * 48000 / 8, 6, 24, 22, 22);
  WaveFormatRec r{};
  ASSERT_EQ(mp4mux_set_wave_format(&mem_, consistent.data(), static_cast<uint32_t>(consistent.size()), &r), 0);
  EXPECT_EQ(r.u32FormatTag, 1u);
  EXPECT_EQ(r.u32BitsPerSample, 24u);
  EXPECT_EQ(r.u32ExtraSize, 22u);
  // Inconsistent block alignment, or a tag at the threshold, is left as read.
  const Bytes odd = waveHeader(0xFFFE, 2, 48000, 2 * 24 * 48000 / 8, 8, 24, 0, 0);
  ASSERT_EQ(mp4mux_set_wave_format(&mem_, odd.data(), static_cast<uint32_t>(odd.size()), &r), 0);
  EXPECT_EQ(r.u32FormatTag, 0xFFFEu);
  // Same consistent numbers as in the first header, so the tag alone decides here: 0x2000 itself
  // is not replaced, only a tag above it can be.
  const Bytes at = waveHeader(0x2000, 2, 48000, 2 * 24 * 48000 / 8, 6, 24, 0, 0);
  ASSERT_EQ(mp4mux_set_wave_format(&mem_, at.data(), static_cast<uint32_t>(at.size()), &r), 0);
  EXPECT_EQ(r.u32FormatTag, 0x2000u);
}

TEST_F(FormatHeaderTest, ExtraBytesOnlyWhenPresent) {
  struct Case {
    size_t length;
    uint32_t cbSize;
    uint32_t expected;
  };
  // The buffer has 30 bytes throughout; only the length passed in changes. Extra data needs 18 +
  // cbSize bytes: with cbSize 4, a length of 20 gives none and 22 gives all four. At 30 the size
  // is still 4, because cbSize sets it and not the bytes left over.
  for (const Case c :
       {Case{18, 4, 0}, Case{16, 4, 0}, Case{20, 4, 0}, Case{22, 4, 4}, Case{30, 4, 4}, Case{30, 0, 0}}) {
    Bytes h = waveHeader(0x55, 1, 8000, 1000, 1, 0, c.cbSize, 12);
    WaveFormatRec r{};
    ASSERT_EQ(mp4mux_set_wave_format(&mem_, h.data(), static_cast<uint32_t>(c.length), &r), 0);
    EXPECT_EQ(r.u32ExtraSize, c.expected) << c.length;
    EXPECT_EQ(r.pbyExtra, c.expected ? h.data() + 18 : nullptr) << c.length;
  }
}

TEST_F(FormatHeaderTest, ShortWaveHeaderChangesNothing) {
  const Bytes h = waveHeader(1, 2, 44100, 0, 0, 16, 0, 0);
  WaveFormatRec r{};
  r.u32SamplesPerSec = 1234;
  // 15 bytes is one short of the 16 that end with the bits-per-sample field. The call still
  // returns 0, so a caller cannot tell from the code that the record was left as it was.
  EXPECT_EQ(mp4mux_set_wave_format(&mem_, h.data(), 15, &r), 0);
  EXPECT_EQ(r.u32SamplesPerSec, 1234u);
  EXPECT_EQ(mp4mux_set_wave_format(nullptr, h.data(), 18, &r), AV_ERR_NULL_POINTER);
  EXPECT_EQ(mp4mux_set_wave_format(&mem_, nullptr, 18, &r), AV_ERR_NULL_POINTER);
  EXPECT_EQ(mp4mux_set_wave_format(&mem_, h.data(), 18, nullptr), AV_ERR_NULL_POINTER);
}

TEST_F(FormatHeaderTest, RepeatedCallsDoNotFreeTheCallersBytes) {
  // The extra bytes stay the caller's: the record never hands them to free.
  mem_.pfnFree = [](void*) { ADD_FAILURE() << "free called"; };
  const Bytes h = waveHeader(0x55, 1, 8000, 1000, 1, 0, 4, 4);
  WaveFormatRec r{};
  ASSERT_EQ(mp4mux_set_wave_format(&mem_, h.data(), static_cast<uint32_t>(h.size()), &r), 0);
  ASSERT_NE(r.pbyExtra, nullptr);
  // Length 18 leaves no room for the four extra bytes, so the second call must reset the pointer
  // left by the first, and must do so without freeing it.
  ASSERT_EQ(mp4mux_set_wave_format(&mem_, h.data(), 18, &r), 0);
  EXPECT_EQ(r.pbyExtra, nullptr);
}

// size is the value in the header's own size field, total the number of bytes built; memcpy needs
// total to be at least 20.
Bytes bitmapHeader(uint32_t size, uint32_t width, int32_t height, const char* fourcc, size_t total) {
  Bytes b(total, 0);
  put32(b, 0, size);
  put32(b, 4, width);
  // A negative height is stored in two's complement; the reader is expected to return its
  // magnitude, so -480 comes back as 480.
  put32(b, 8, static_cast<uint32_t>(height));
  put16(b, 12, 1);
  put16(b, 14, 24);
  memcpy(&b[16], fourcc, 4);
  return b;
}

TEST_F(FormatHeaderTest, BitmapFields) {
  const Bytes h = bitmapHeader(40, 640, -480, "H264", 40);
  BitmapFormatRec r;
  memset(&r, 0x5A, sizeof(r));
  ASSERT_EQ(mp4mux_set_bitmap_format(&mem_, h.data(), 40, &r), 0);
  EXPECT_EQ(r.u32Width, 640u);
  EXPECT_EQ(r.u32Height, 480u);
  EXPECT_EQ(memcmp(&r.u32Compression, "H264", 4), 0);
  EXPECT_EQ(r.pbyExtra, nullptr);
  EXPECT_EQ(r.u32ExtraSize, 0u);
  EXPECT_EQ(r.u32Reserved0, 0u);
  EXPECT_EQ(r.u32Reserved1, 0u);
}

TEST_F(FormatHeaderTest, LargerBitmapHeaderCarriesExtraBytes) {
  const Bytes h = bitmapHeader(52, 320, 240, "avc1", 60);
  BitmapFormatRec r{};
  ASSERT_EQ(mp4mux_set_bitmap_format(&mem_, h.data(), 60, &r), 0);
  EXPECT_EQ(r.u32Height, 240u);
  EXPECT_EQ(r.pbyExtra, h.data() + 40);
  // The extra size comes from the size field, 52 - 40 = 12, and not from the 60 bytes passed,
  // which would give 20.
  EXPECT_EQ(r.u32ExtraSize, 12u);
}

TEST_F(FormatHeaderTest, BitmapHeaderTooShortOrMalformed) {
  BitmapFormatRec r{};
  r.u32Width = 77;
  const Bytes h = bitmapHeader(52, 320, 240, "avc1", 52);
  // Three bytes do not even cover the four-byte size field. Both short inputs return 0 and leave
  // the width at 77.
  EXPECT_EQ(mp4mux_set_bitmap_format(&mem_, h.data(), 3, &r), 0);
  EXPECT_EQ(mp4mux_set_bitmap_format(&mem_, h.data(), 51, &r), 0);  // fewer bytes than the header says
  EXPECT_EQ(r.u32Width, 77u);
  // A size field below the fixed 40 bytes would have the reader take fields
  // beyond the bytes given and an extra size that wraps around.
  const Bytes small = bitmapHeader(20, 320, 240, "avc1", 20);
  // The 20 bytes given match the stated size, so this is not treated as short input: it is refused
  // with an error code, again before the record changes.
  EXPECT_EQ(mp4mux_set_bitmap_format(&mem_, small.data(), 20, &r), AV_ERR_INVALID_PARAMETER);
  EXPECT_EQ(r.u32Width, 77u);
  EXPECT_EQ(mp4mux_set_bitmap_format(nullptr, h.data(), 52, &r), AV_ERR_NULL_POINTER);
  EXPECT_EQ(mp4mux_set_bitmap_format(&mem_, nullptr, 52, &r), AV_ERR_NULL_POINTER);
  EXPECT_EQ(mp4mux_set_bitmap_format(&mem_, h.data(), 52, nullptr), AV_ERR_NULL_POINTER);
}

}  // namespace
