/*
 * Checks the avcC record that WriteBoxAvcc builds from a start-code stream holding an SPS and a
 * PPS, or copies from a record that is already finished. The tests hand bytes to a MemInst and
 * compare the return code and the bytes written with expected values. Parameterized suites cover
 * unit layouts, the format fields of the High profiles, input that yields no output, and a sink
 * write failing at a chosen field. The failure tests first fill a one-byte cache, so that a sink
 * write number maps to a record byte, and switch on a log setting that outlives the instance.
 */
#include <gtest/gtest.h>

#include "bitstream/bs_write.h"
#include "codec/avcc.h"
#include "codec_test_util.h"
#include "common/mp4mux_log.h"
#include "engine/config_record.h"

namespace {

using codec_test::Bytes;
using codec_test::MemInst;

// Bytes behind the 0x67 header, starting with profile 0x64, compatibility 0x00 and level 0x28.
// They are already escaped, as the 00 00 03 near the end shows, so they go into a unit unchanged.
// 0xAC is 1 010 1 1 00 in bits: parameter set id 0, chroma_format_idc 1 and both depths 8-bit.
const Bytes kSpsBody = {0x64, 0x00, 0x28, 0xAC, 0xD9, 0x40, 0x78, 0x02, 0x27, 0xE5, 0x84, 0x00, 0x00, 0x03, 0x00, 0x04};
const Bytes kPpsBody = {0xEE, 0x3C, 0x80};

// High profile (100): the record ends in chroma_format 1 and 8-bit depths.
Bytes exampleRecord() {
  // The length byte is 17: 16 body bytes plus the 0x67 header. 0xE1 holds the SPS count, one, in
  // its low five bits. The whole record has 9 + 16 + 7 + 4 = 36 bytes.
  return codec_test::cat({{0x01, 0x64, 0x00, 0x28, 0xFF, 0xE1, 0x00, static_cast<uint8_t>(kSpsBody.size() + 1), 0x67},
                          kSpsBody,
                          {0x01, 0x00, 0x04, 0x68, 0xEE, 0x3C, 0x80},
                          {0xFD, 0xF8, 0xF8, 0x00}});
}

struct StreamCase {
  const char* name;
  Bytes data;
};

// googletest finds PrintTo by argument-dependent lookup, so it must be in the namespace of
// StreamCase; without it a failing case is shown as raw object bytes.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class AvccFromStreamTest : public ::testing::TestWithParam<StreamCase> {};

// Each layout must give the same record: neither the start-code length nor a neighbouring unit may
// show in the lengths or payloads.
TEST_P(AvccFromStreamTest, WritesProfileLevelAndBothUnits) {
  MemInst inst;
  ASSERT_EQ(WriteBoxAvcc(inst.get(), GetParam().data.data(), static_cast<uint32_t>(GetParam().data.size())), 0);
  EXPECT_EQ(codec_test::hex(inst.written()), codec_test::hex(exampleRecord()));
}

using codec_test::avcUnit;
using codec_test::cat;
// In SecondOfTwoSps the record takes profile, level and unit from the later SPS and still counts
// only one. In SeiAfterPpsEndsIt the PPS length stays 4, because the next start code closes the
// unit. The lambda supplies test names, which must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Layouts, AvccFromStreamTest,
    ::testing::Values(
        StreamCase{"FourByteStartCodes", cat({avcUnit(7, kSpsBody), avcUnit(8, kPpsBody)})},
        StreamCase{"ThreeByteStartCodes", cat({avcUnit(7, kSpsBody, false), avcUnit(8, kPpsBody, false)})},
        StreamCase{"DelimiterBeforeSps", cat({avcUnit(9, {0x10}), avcUnit(7, kSpsBody), avcUnit(8, kPpsBody)})},
        StreamCase{"SeiAfterPpsEndsIt",
                   cat({avcUnit(7, kSpsBody), avcUnit(8, kPpsBody), avcUnit(6, {0x05, 0x01, 0x00, 0x80})})},
        StreamCase{"SecondOfTwoSps",
                   cat({avcUnit(7, {0x4D, 0x40, 0x1E, 0x99}), avcUnit(7, kSpsBody), avcUnit(8, kPpsBody)})}),
    [](const auto& info) { return std::string(info.param.name); });

struct ProfileCase {
  const char* name;
  Bytes spsBody;  // after the NAL header
  Bytes tail;     // what follows the PPS in the record
};

void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name; }

class AvccProfileTest : public ::testing::TestWithParam<ProfileCase> {};

// seq_parameter_set_id 0 is the bit 1; then chroma_format_idc and the bit
// depths as Exp-Golomb codes: 1 is 010, 2 is 011, 3 is 00100.
TEST_P(AvccProfileTest, FormatFieldsFollowThePpsForHighProfiles) {
  const ProfileCase& c = GetParam();
  MemInst inst;
  const Bytes d = cat({avcUnit(7, c.spsBody), avcUnit(8, kPpsBody)});
  ASSERT_EQ(WriteBoxAvcc(inst.get(), d.data(), static_cast<uint32_t>(d.size())), 0);
  // Profile, compatibility and level repeat the first three body bytes. The high length byte is a
  // fixed 0x00, so a case's spsBody may have at most 254 bytes.
  const Bytes expected = cat({{0x01, c.spsBody[0], c.spsBody[1], c.spsBody[2], 0xFF, 0xE1, 0x00,
                               static_cast<uint8_t>(c.spsBody.size() + 1), 0x67},
                              c.spsBody,
                              {0x01, 0x00, 0x04, 0x68, 0xEE, 0x3C, 0x80},
                              c.tail});
  EXPECT_EQ(codec_test::hex(inst.written()), codec_test::hex(expected));
}

// The tail holds 0xFC | chroma_format_idc, then 0xF8 | (depth - 8) for luma and for chroma, then a
// count of zero SPS extensions. High422TenBit gives 0xFC | 2 = 0xFE and twice 0xF8 | 2 = 0xFA; the
// 9-bit chroma of High10 gives 0xF9.
INSTANTIATE_TEST_SUITE_P(
    Profiles, AvccProfileTest,
    ::testing::Values(ProfileCase{"Main", {0x4D, 0x40, 0x1E, 0x95, 0xA0}, {}},
                      ProfileCase{"Baseline", {0x42, 0xC0, 0x1E, 0xDA, 0x02}, {}},
                      ProfileCase{"High", kSpsBody, {0xFD, 0xF8, 0xF8, 0x00}},
                      // 1 011 011 011: 4:2:2, 10-bit luma and chroma.
                      ProfileCase{"High422TenBit", {0x7A, 0x00, 0x1F, 0xB6, 0xE0}, {0xFE, 0xFA, 0xFA, 0x00}},
                      // 1 010 011 010: 4:2:0, 10-bit luma, 9-bit chroma.
                      ProfileCase{"High10", {0x6E, 0x00, 0x1F, 0xA6, 0x80}, {0xFD, 0xFA, 0xF9, 0x00}},
                      // 1 00100 1 1 1: 4:4:4 with separate colour planes, 8-bit.
                      ProfileCase{"High444Former", {0x90, 0x00, 0x1F, 0x93, 0x80}, {0xFF, 0xF8, 0xF8, 0x00}},
                      // Not one of the four: the fields are not written.
                      ProfileCase{"High444Predictive", {0xF4, 0x00, 0x1F, 0x93, 0x80}, {}},
                      // Constraint flags and level 0 make 00 00 03: the escape byte
                      // before the fields is no field bit.
                      ProfileCase{
                          "EscapeBeforeTheFields", {0x64, 0x00, 0x00, 0x03, 0xB6, 0xE0}, {0xFE, 0xFA, 0xFA, 0x00}}),
    [](const auto& info) { return std::string(info.param.name); });

// The input begins with 0x01 instead of a start code and must come out unchanged, with no second
// record built around it.
TEST(AvccTest, FinishedRecordIsCopiedByteForByte) {
  MemInst inst;
  const Bytes record = exampleRecord();
  ASSERT_EQ(WriteBoxAvcc(inst.get(), record.data(), static_cast<uint32_t>(record.size())), 0);
  EXPECT_EQ(inst.written(), record);
}

// The result separates input passed over with success (0) from input that is refused
// (AV_ERR_FAIL).
struct NothingCase {
  const char* name;
  Bytes data;
  int32_t result;
};

void PrintTo(const NothingCase& c, std::ostream* os) { *os << c.name; }

class AvccWritesNothingTest : public ::testing::TestWithParam<NothingCase> {};

TEST_P(AvccWritesNothingTest, ReturnsCodeAndLeavesStreamEmpty) {
  MemInst inst;
  const Bytes& d = GetParam().data;
  EXPECT_EQ(WriteBoxAvcc(inst.get(), d.data(), static_cast<uint32_t>(d.size())), GetParam().result);
  // A refusal has to come before the first byte goes out, or part of a record would stay in the
  // output.
  EXPECT_TRUE(inst.written().empty());
}

// PpsBeforeSpsOnly has both units, but no PPS behind the SPS. In the truncated case 0xA0 is 1 010
// 0000: chroma_format_idc is complete, then the zeros of the next code run into the end of the
// unit. The oversized SPS has 0x10000 + 1 = 65537 bytes, above the 65535 that a 16-bit length can
// state.
INSTANTIATE_TEST_SUITE_P(
    Cases, AvccWritesNothingTest,
    ::testing::Values(
        NothingCase{"SixBytes", {0, 0, 0, 1, 0x67, 0x64}, 0},
        NothingCase{"SpsWithoutPps", avcUnit(7, kSpsBody), AV_ERR_FAIL},
        NothingCase{"PpsWithoutSps", cat({avcUnit(9, {0x10}), avcUnit(8, kPpsBody)}), AV_ERR_FAIL},
        NothingCase{"PpsBeforeSpsOnly", cat({avcUnit(8, kPpsBody), avcUnit(7, kSpsBody)}), AV_ERR_FAIL},
        // Two bytes after the start code: profile and level would come from the PPS behind it.
        NothingCase{"SpsShorterThanFourBytes", cat({avcUnit(7, {0x64}), avcUnit(8, kPpsBody)}), AV_ERR_FAIL},
        NothingCase{"SpsOfThreeBytes", cat({avcUnit(7, {0x64, 0x01}), avcUnit(8, kPpsBody)}), AV_ERR_FAIL},
        // High profile: the bit depths run past the unit.
        NothingCase{"HighSpsTruncatedInTheFormatFields",
                    cat({avcUnit(7, {0x64, 0x00, 0x28, 0xA0}), avcUnit(8, kPpsBody)}), AV_ERR_FAIL},
        // 1 00101 1 1: chroma_format_idc 4 does not exist.
        NothingCase{"HighSpsChromaFormatFour", cat({avcUnit(7, {0x64, 0x00, 0x28, 0x97}), avcUnit(8, kPpsBody)}),
                    AV_ERR_FAIL},
        NothingCase{"SpsTooLongForItsLengthField", cat({avcUnit(7, Bytes(0x10000, 0x11)), avcUnit(8, kPpsBody)}),
                    AV_ERR_FAIL}),
    [](const auto& info) { return std::string(info.param.name); });

// The lower bound of the length check: header, profile, compatibility and level. Profile 0x42 has
// no format fields, so nothing is needed after the level.
TEST(AvccTest, SpsOfExactlyFourBytesIsAccepted) {
  MemInst inst;
  const Bytes d = cat({avcUnit(7, {0x42, 0xC0, 0x1E}), avcUnit(8, kPpsBody)});
  ASSERT_EQ(WriteBoxAvcc(inst.get(), d.data(), static_cast<uint32_t>(d.size())), 0);
  EXPECT_EQ(codec_test::hex(inst.written()), "0142c01effe100046742c01e01000468ee3c80");
}

TEST(AvccTest, NullInstanceAndNullData) {
  const Bytes d = exampleRecord();
  EXPECT_EQ(WriteBoxAvcc(nullptr, d.data(), static_cast<uint32_t>(d.size())), AV_ERR_NULL_POINTER);
  EXPECT_EQ(codecWriteAvcc(nullptr, d.data(), static_cast<uint32_t>(d.size())), AV_ERR_NULL_POINTER);
  MemInst inst;
  // Missing data is not an error, unlike a missing instance: the call returns 0 even with a length
  // of 100.
  EXPECT_EQ(WriteBoxAvcc(inst.get(), nullptr, 100), 0);
  EXPECT_TRUE(inst.written().empty());
}

// A box header is pending in the one-byte cache, so the write-out that a
// record byte triggers is the one that fails.
constexpr uint32_t kHeaderSize = 8;

struct FailCase {
  const char* name;
  int failingByte;  // index in the record
  int32_t line;
  const char* text;
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class AvccWriteFailureTest : public ::testing::TestWithParam<FailCase> {
 protected:
  // The log switch belongs to no instance, so a value left set would reach later tests. TearDown
  // also runs after a failed ASSERT.
  void TearDown() override { SetPrintLogsMp4mCodec(0); }
};

TEST_P(AvccWriteFailureTest, ReturnsWriteErrorAndLogsTheField) {
  const Bytes d = cat({avcUnit(7, kSpsBody), avcUnit(8, kPpsBody)});
  MemInst inst(1);
  const Bytes header(kHeaderSize, 0);
  // Eight bytes through a one-byte cache cause sink writes 0 to 6 and leave the eighth byte
  // pending.
  ASSERT_EQ(mp4mux_bs_write_bytes(inst.get()->pstBs, header.data(), kHeaderSize), static_cast<int32_t>(kHeaderSize));
  // Record byte n therefore sets off sink write 7 + n. For SpsLength n is 7, so write 14 fails
  // while the low length byte is being stored.
  inst.sink().failAtWrite = static_cast<int>(kHeaderSize) - 1 + GetParam().failingByte;
  SetPrintLogsMp4mCodec(16);
  int32_t ret = 0;
  const std::string out =
      codec_test::captureStdout([&] { ret = WriteBoxAvcc(inst.get(), d.data(), static_cast<uint32_t>(d.size())); });
  EXPECT_EQ(ret, AV_ERR_FILE_WRITE);
  char expected[128];
  // The number is padded to five columns, so 2136 follows two spaces. Comparing the whole output
  // also proves that one failure prints one message.
  snprintf(expected, sizeof(expected), "\x1b[31m[MP4M_CODEC %5d]%s\x1b[0m\n", GetParam().line, GetParam().text);
  EXPECT_EQ(out, expected);
}

constexpr int kSpsLen = 17;  // kSpsBody plus its header byte
// The SPS unit fills bytes 8 to 24, which puts the PPS count at 25, its length at 26 and 27, the
// PPS unit at 28 to 31 and the format fields at 32 to 35.
INSTANTIATE_TEST_SUITE_P(
    Fields, AvccWriteFailureTest,
    ::testing::Values(FailCase{"Version", 0, 2136, "failed in bs_write_be8"},
                      FailCase{"Profile", 1, 2137, "failed in bs_write_be8"},
                      FailCase{"Compatibility", 2, 2138, "failed in bs_write_be8"},
                      FailCase{"Level", 3, 2139, "failed in bs_write_be8"},
                      FailCase{"LengthSize", 4, 2140, "failed in bs_write_be8"},
                      FailCase{"NumSps", 5, 2141, "failed in bs_write_be8"},
                      FailCase{"SpsLength", 7, 2143, "failed in av_bs_write_be16"},
                      FailCase{"SpsUnit", 8 + 5, 2144, "failed in av_bs_write_bytes"},
                      FailCase{"NumPps", 8 + kSpsLen, 2147, "failed in bs_write_be8"},
                      FailCase{"PpsLength", 8 + kSpsLen + 1, 2148, "failed in av_bs_write_be16"},
                      FailCase{"PpsUnit", 8 + kSpsLen + 3, 2149, "failed in av_bs_write_bytes"},
                      FailCase{"ChromaFormat", 8 + kSpsLen + 3 + 4, 2149, "failed in bs_write_be8"},
                      FailCase{"SpsExtCount", 8 + kSpsLen + 3 + 4 + 3, 2149, "failed in bs_write_be8"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AvccLogTest, FailedCopyLogsOnlyWhileSwitchIsSet) {
  const Bytes record = exampleRecord();
  for (const bool on : {false, true}) {
    MemInst inst(1);
    const Bytes header(kHeaderSize, 0);
    ASSERT_EQ(mp4mux_bs_write_bytes(inst.get()->pstBs, header.data(), kHeaderSize), static_cast<int32_t>(kHeaderSize));
    // Write 10 is set off by record byte 3, partway through the copy.
    inst.sink().failAtWrite = static_cast<int>(kHeaderSize) + 2;
    // 0xEF sets the low eight bits except 0x10, so the silent pass shows that the other seven do
    // not enable the message.
    SetPrintLogsMp4mCodec(on ? 16 : 0xEF);
    int32_t ret = 0;
    const std::string out = codec_test::captureStdout(
        [&] { ret = WriteBoxAvcc(inst.get(), record.data(), static_cast<uint32_t>(record.size())); });
    EXPECT_EQ(ret, AV_ERR_FILE_WRITE);
    EXPECT_EQ(out, on ? "\x1b[31m[MP4M_CODEC  2153]failed in av_bs_write_bytes\x1b[0m\n" : "");
  }
  SetPrintLogsMp4mCodec(0);
}

}  // namespace
