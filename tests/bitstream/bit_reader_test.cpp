/*
 * Checks the bit reader's fixed-width, Exp-Golomb and truncated Exp-Golomb reads against values
 * worked out by hand, then its behaviour at the end of the data and on null records and buffers.
 * The value tests pack their bits into a BitBuffer, start a Bitstream on it and compare the result
 * and often u32BitPos too, since a wrong advance would spoil the next field. The Bitstream points
 * into the BitBuffer, which therefore has to outlive it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "bitstream/bit_reader.h"

namespace {

// A heap buffer of exactly the bytes needed for the bits, so that a read
// past its end is a heap overflow under AddressSanitizer.
struct BitBuffer {
  // Packs a text of 0s and 1s, first character in the top bit. Nine characters take (9 + 7) / 8 =
  // 2 bytes, and the value initialisation leaves the unused low bits 0.
  explicit BitBuffer(const std::string& bits) : size((bits.size() + 7) / 8), bytes(new uint8_t[size]()) {
    for (size_t i = 0; i < bits.size(); ++i) {
      // Character 10, for example, sets 0x80 >> 2 = 0x20 in byte 1.
      if (bits[i] == '1') bytes[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    }
  }
  // Braces with byte values choose this constructor; parentheses with a string choose the one
  // above.
  BitBuffer(std::initializer_list<uint8_t> list) : size(list.size()), bytes(new uint8_t[size]) {
    std::copy(list.begin(), list.end(), bytes.get());
  }
  Bitstream reader(uint32_t u32Bits) const {
    Bitstream bs{};
    mp4mux_bs_init(&bs, bytes.get(), u32Bits);
    return bs;
  }
  // Offers whole bytes: for "010" the reader may see 8 bits, the last 5 being zero padding.
  Bitstream reader() const { return reader(static_cast<uint32_t>(size * 8)); }

  // Must stay declared before bytes, whose initialiser uses it; members are initialised in
  // declaration order.
  size_t size;
  std::unique_ptr<uint8_t[]> bytes;
};

// A code of n zeros, a 1 and n more bits is 2n + 1 bits long and has the value 2^n - 1 plus those
// last bits: 00111 gives 3 + 3 = 6 in 5 bits.
struct UeCase {
  const char* bits;
  uint32_t value;
  uint32_t consumed;
};

class ReadUeTest : public ::testing::TestWithParam<UeCase> {};

TEST_P(ReadUeTest, DecodesValueAndConsumesTheCode) {
  const UeCase& c = GetParam();
  BitBuffer buf(c.bits);
  Bitstream bs = buf.reader();
  EXPECT_EQ(mp4mux_bs_read_ue(&bs), c.value);
  EXPECT_EQ(bs.u32BitPos, c.consumed);
}

INSTANTIATE_TEST_SUITE_P(Codes, ReadUeTest,
                         ::testing::Values(UeCase{"1", 0, 1}, UeCase{"010", 1, 3}, UeCase{"011", 2, 3},
                                           UeCase{"00100", 3, 5}, UeCase{"00111", 6, 5}, UeCase{"0001000", 7, 7},
                                           UeCase{"000011111", 30, 9},
                                           // 30 leading zeros: the longest code that still has its 1 bit.
                                           UeCase{"000000000000000000000000000000"
                                                  "1"
                                                  "000000000000000000000000000011",
                                                  (1u << 30) - 1 + 3, 61}));

TEST(BitReaderTest, RunOf31ZerosTakesThe30FollowingBitsWithoutATerminator) {
  // 31 zeros, then 30 bits of value 5, then a marker bit that must stay unread.
  BitBuffer buf(std::string(31, '0') + std::string(27, '0') + "101" + "1");
  Bitstream bs = buf.reader();
  // The zero count stops at 31 and no 1 bit is expected after it, so 31 + 30 = 61 bits are
  // consumed, as many as for a code with 30 zeros.
  EXPECT_EQ(mp4mux_bs_read_ue(&bs), (1u << 30) - 1 + 5);
  EXPECT_EQ(bs.u32BitPos, 61u);
  EXPECT_EQ(mp4mux_bs_read1(&bs), 1u);
}

struct SeCase {
  const char* bits;
  int32_t value;
};

class ReadSeTest : public ::testing::TestWithParam<SeCase> {};

TEST_P(ReadSeTest, MapsCodeNumberToSignedValue) {
  BitBuffer buf(GetParam().bits);
  Bitstream bs = buf.reader();
  // Odd code numbers k become (k + 1) / 2 and even ones -k / 2: 00101 is code number 4 and gives
  // -2, 0001000 is 7 and gives 4.
  EXPECT_EQ(mp4mux_bs_read_se(&bs), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Codes, ReadSeTest,
                         ::testing::Values(SeCase{"1", 0}, SeCase{"010", 1}, SeCase{"011", -1}, SeCase{"00100", 2},
                                           SeCase{"00101", -2}, SeCase{"0001000", 4}));

TEST(BitReaderTest, TruncatedExpGolombRangeOneInvertsTheBit) {
  BitBuffer buf("01");
  Bitstream bs = buf.reader(2);
  // With range 1 the code is a single bit with its sense reversed, so the bits 0 and 1 read as 1
  // and 0.
  EXPECT_EQ(mp4mux_bs_read_te(&bs, 1), 1u);
  EXPECT_EQ(mp4mux_bs_read_te(&bs, 1), 0u);
  EXPECT_EQ(bs.u32BitPos, 2u);
}

TEST(BitReaderTest, TruncatedExpGolombRangeZeroReadsNothing) {
  BitBuffer buf("011");
  Bitstream bs = buf.reader();
  // Nothing may be consumed for a range of 0 or less; the range 2 read below still finds the whole
  // code 011 at bit 0.
  EXPECT_EQ(mp4mux_bs_read_te(&bs, 0), 0u);
  EXPECT_EQ(mp4mux_bs_read_te(&bs, -3), 0u);
  EXPECT_EQ(bs.u32BitPos, 0u);
  EXPECT_EQ(mp4mux_bs_read_te(&bs, 2), 2u);
  EXPECT_EQ(bs.u32BitPos, 3u);
}

TEST(BitReaderTest, Read32AtByteBoundaryIsTheBigEndianWord) {
  BitBuffer buf{0xAB, 0x12, 0x34, 0x56, 0x78};
  Bitstream bs = buf.reader();
  // Leaves exactly four bytes, so the word read next ends on the last byte of the buffer.
  mp4mux_bs_skip(&bs, 8);
  EXPECT_EQ(mp4mux_bs_read(&bs, 32), 0x12345678u);
  EXPECT_EQ(bs.u32BitPos, 40u);
}

TEST(BitReaderTest, ShowThenReadGiveTheSameBitsAndAdvanceOnce) {
  BitBuffer buf{0x5A, 0xC3, 0x0F};
  Bitstream bs = buf.reader();
  mp4mux_bs_skip(&bs, 3);
  uint32_t u32Shown = mp4mux_bs_show(&bs, 11);
  EXPECT_EQ(bs.u32BitPos, 3u);
  EXPECT_EQ(mp4mux_bs_read(&bs, 11), u32Shown);
  EXPECT_EQ(u32Shown, 0b11010110000u);  // bits 3..13 of 01011010 11000011
  EXPECT_EQ(bs.u32BitPos, 14u);
}

TEST(BitReaderTest, UnalignedFieldsFollowTheSyntaxOrder) {
  // 3 bits 101, one flag 0, 5 bits 11001, ue 011 (2), se 00101 (-2), 2 bits 11.
  BitBuffer buf(
      "101"
      "0"
      "11001"
      "011"
      "00101"
      "11");
  Bitstream bs = buf.reader();
  EXPECT_EQ(mp4mux_bs_read(&bs, 3), 5u);
  EXPECT_EQ(mp4mux_bs_show1(&bs), 0u);
  mp4mux_bs_skip1(&bs);
  EXPECT_EQ(mp4mux_bs_read(&bs, 5), 25u);
  EXPECT_EQ(mp4mux_bs_read_ue(&bs), 2u);
  EXPECT_EQ(mp4mux_bs_read_se(&bs), -2);
  EXPECT_EQ(mp4mux_bs_read(&bs, 2), 3u);
  // 3 + 1 + 5 + 3 + 5 + 2 bits; a field that advanced wrongly would show here even if its value
  // was right.
  EXPECT_EQ(bs.u32BitPos, 19u);
}

TEST(BitReaderTest, InitRoundsTheSizeUpToWholeBytes) {
  uint8_t aby[2] = {};
  Bitstream bs{};
  // Stale positions, so that the zeros expected below prove that init resets them.
  bs.u32BitPos = 9;
  bs.u32BufPos = 4;
  mp4mux_bs_init(&bs, aby, 12);
  EXPECT_EQ(bs.pbyBuf, aby);
  EXPECT_EQ(bs.pbyEnd, aby + 2);
  EXPECT_EQ(bs.u32BitPos, 0u);
  EXPECT_EQ(bs.u32BufPos, 0u);
}

// Reads whose 32-bit word would reach past the buffer keep to the buffer and
// see zeros beyond it.
TEST(BitReaderEndTest, ReadsInTheLastBytesStayInsideTheBuffer) {
  BitBuffer buf{0xA5};
  Bitstream bs = buf.reader();
  EXPECT_EQ(mp4mux_bs_show(&bs, 8), 0xA5u);
  EXPECT_EQ(mp4mux_bs_read(&bs, 4), 0xAu);
  EXPECT_EQ(mp4mux_bs_read(&bs, 4), 0x5u);
  EXPECT_EQ(mp4mux_bs_read(&bs, 8), 0u);
  EXPECT_EQ(mp4mux_bs_read1(&bs), 0u);
  EXPECT_EQ(mp4mux_bs_show1(&bs), 0u);
}

TEST(BitReaderEndTest, WordStraddlingTheEndIsZeroFilled) {
  BitBuffer buf{0x01, 0x02, 0x03};
  Bitstream bs = buf.reader();
  mp4mux_bs_skip(&bs, 4);
  // Starting at bit 4, the last 20 bits of data are followed by 4 zero bits: 0x10203 becomes
  // 0x102030.
  EXPECT_EQ(mp4mux_bs_read(&bs, 24), 0x102030u);
  EXPECT_EQ(mp4mux_bs_read(&bs, 32), 0u);
}

TEST(BitReaderEndTest, EveryPositionOfAShortBufferIsReadable) {
  BitBuffer buf{0xFF, 0x00, 0xFF};
  // From position 17 on the 8 bits run past the 24 in the buffer, and from 24 on they lie wholly
  // beyond it.
  for (uint32_t pos = 0; pos <= 32; ++pos) {
    Bitstream bs = buf.reader();
    mp4mux_bs_skip(&bs, pos);
    uint32_t u32Expected = 0;
    for (uint32_t i = 0; i < 8; ++i) {
      uint32_t bit = pos + i;
      uint32_t u32Bit = bit < 24 ? (buf.bytes[bit / 8] >> (7 - bit % 8)) & 1 : 0;
      u32Expected = (u32Expected << 1) | u32Bit;
    }
    EXPECT_EQ(mp4mux_bs_read(&bs, 8), u32Expected) << "at bit " << pos;
  }
}

TEST(BitReaderEndTest, ExpGolombOverTruncatedDataReadsZeros) {
  BitBuffer buf{0x00, 0x01};  // 15 zeros and a 1: the code needs 15 more bits
  Bitstream bs = buf.reader();
  // The missing suffix reads as 0, leaving 2^15 - 1 = 32767.
  EXPECT_EQ(mp4mux_bs_read_ue(&bs), (1u << 15) - 1);
  Bitstream zeros = buf.reader();
  mp4mux_bs_skip(&zeros, 16);
  EXPECT_EQ(mp4mux_bs_read_ue(&zeros), (1u << 30) - 1);
  // The position goes on counting past the end: 31 zeros and 30 suffix bits are consumed although
  // no data is there.
  EXPECT_EQ(zeros.u32BitPos, 16u + 61u);
}

TEST(BitReaderEndTest, SizeInBitsBoundsTheReadableBytes) {
  BitBuffer buf{0xFF, 0xFF, 0xFF, 0xFF};
  Bitstream bs = buf.reader(12);  // two readable bytes
  // 12 bits round up to two bytes, so bits 12 to 15 are still read, while the other two 0xFF bytes
  // count as beyond the end.
  EXPECT_EQ(mp4mux_bs_read(&bs, 32), 0xFFFF0000u);
}

TEST(BitReaderNullTest, NullRecordReadsZeroAndSkipsNothing) {
  EXPECT_EQ(mp4mux_bs_read(nullptr, 8), 0u);
  EXPECT_EQ(mp4mux_bs_show(nullptr, 8), 0u);
  EXPECT_EQ(mp4mux_bs_read1(nullptr), 0u);
  EXPECT_EQ(mp4mux_bs_show1(nullptr), 0u);
  EXPECT_EQ(mp4mux_bs_read_ue(nullptr), 0u);
  EXPECT_EQ(mp4mux_bs_read_se(nullptr), 0);
  // The missing bit reads as 0, and range 1 reverses it to 1; range 5 decodes an ordinary code and
  // gives 0.
  EXPECT_EQ(mp4mux_bs_read_te(nullptr, 1), 1u);
  EXPECT_EQ(mp4mux_bs_read_te(nullptr, 5), 0u);
  mp4mux_bs_skip(nullptr, 3);
  mp4mux_bs_skip1(nullptr);
  mp4mux_bs_init(nullptr, nullptr, 8);
}

TEST(BitReaderNullTest, NullBufferReadsZeros) {
  Bitstream bs{};
  mp4mux_bs_init(&bs, nullptr, 64);
  // The size of 64 bits must not be added to a null start, or the end would look like a real
  // address.
  EXPECT_EQ(bs.pbyEnd, nullptr);
  EXPECT_EQ(mp4mux_bs_read(&bs, 16), 0u);
  EXPECT_EQ(mp4mux_bs_show(&bs, 32), 0u);
  EXPECT_EQ(mp4mux_bs_show1(&bs), 0u);
  // Compared with itself rather than a fixed number, so the test leaves open how far the 16-bit
  // read above moved it.
  uint32_t u32Pos = bs.u32BitPos;
  EXPECT_EQ(mp4mux_bs_read1(&bs), 0u);
  EXPECT_EQ(bs.u32BitPos, u32Pos);
  EXPECT_EQ(mp4mux_bs_read_ue(&bs), 0u);
  EXPECT_EQ(mp4mux_bs_read_se(&bs), 0);
  EXPECT_EQ(mp4mux_bs_read_te(&bs, 1), 1u);
}

}  // namespace
