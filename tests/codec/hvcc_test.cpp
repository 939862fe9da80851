/*
 * Tests the writer of the hvcC configuration record from Annex B data, down to exact output bytes.
 * Parameter sets come from the builders, go through WriteBoxHvcc into an in-memory instance, and
 * the result is compared whole or split into its head fields. Table-driven groups cover derived
 * fields, rejected input, values at the limits and failing writes, while further tests cover null
 * arguments, allocation failure, damaged input and logs. allocStats and the log level are shared
 * state, so tests that count allocations reset the counters before the call under test.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "bitstream/bs_write.h"
#include "codec/hvcc.h"
#include "codec_test_util.h"
#include "common/mp4mux_log.h"
#include "engine/config_record.h"
#include "hevc_builders.h"

namespace {

using namespace codec_test;

uint32_t len32(const Bytes& b) { return static_cast<uint32_t>(b.size()); }

struct Written {
  int32_t ret;
  Bytes bytes;
};

Written writeHvcc(const Bytes& data) {
  MemInst inst;
  const int32_t ret = WriteBoxHvcc(inst.get(), data.data(), len32(data));
  return {ret, inst.written()};
}

// The record's fixed 23-byte head.
struct Head {
  uint8_t profileByte;
  uint32_t compat;
  uint64_t constraint;
  uint8_t level;
  uint16_t minSpatial;
  uint8_t parallelism, chroma, lumaDepth, chromaDepth, layersByte, numArrays;
};

Head parseHead(const Bytes& r) {
  // Reads n bytes big-endian from offset at; the bytes F0 64, for example, give 0xF064. The
  // bounds-checked at() raises an exception on a record that is too short.
  auto be = [&](size_t at, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) {
      v = v << 8 | r.at(at + i);
    }
    return v;
  };
  return {r.at(1),
          static_cast<uint32_t>(be(2, 4)),
          be(6, 6),
          r.at(12),
          static_cast<uint16_t>(be(13, 2)),
          r.at(15),
          r.at(16),
          r.at(17),
          r.at(18),
          r.at(21),
          r.at(22)};
}

// The NAL unit without its start code, as the record's arrays carry it.
Bytes unitBody(const Bytes& unitWithStartCode) {
  const size_t skip = unitWithStartCode[2] == 1 ? 3 : 4;
  return Bytes(unitWithStartCode.begin() + static_cast<long>(skip), unitWithStartCode.end());
}

// The fixed 00 01 is a count of one unit, and the body size follows as 16 bits big-endian, so a
// body of 300 bytes gives 01 2C. Bodies have to stay below 65536 bytes.
Bytes arrayEntry(uint8_t typeByte, const Bytes& body) {
  return cat({{typeByte, 0x00, 0x01, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())}, body});
}

TEST(HvccLayoutTest, HeadFieldsAndThreeArraysInOrder) {
  const Bytes vps = hevcUnit(32, vpsRbsp(0, Ptl{}));
  const Bytes sps = hevcUnit(33, spsRbsp(SpsFields{}));
  const Bytes pps = hevcUnit(34, ppsRbsp(PpsFields{}));
  const Written w = writeHvcc(cat({vps, sps, pps}));
  ASSERT_EQ(w.ret, 0);
  // The head follows from the builder defaults: 5D is level 93, FD is chroma format 1 under six
  // set bits, and 0F packs one temporal layer (1 << 3), the nesting bit (1 << 2) and a NAL length
  // size of four stored as 3. Array type bytes are 0x80 plus the unit type, so 32 gives A0.
  const Bytes expected = cat({{0x01, 0x01, 0x60, 0x00, 0x00, 0x00, 0x90, 0x00, 0x00, 0x00, 0x00, 0x00,
                               0x5D, 0xF0, 0x00, 0xFC, 0xFD, 0xF8, 0xF8, 0x00, 0x00, 0x0F, 0x03},
                              arrayEntry(0xA0, unitBody(vps)),
                              arrayEntry(0xA1, unitBody(sps)),
                              arrayEntry(0xA2, unitBody(pps))});
  EXPECT_EQ(hex(w.bytes), hex(expected));
}

TEST(HvccLayoutTest, ThreeByteStartCodesGiveTheSameRecord) {
  const Bytes vps = vpsRbsp(0, Ptl{}), sps = spsRbsp(SpsFields{}), pps = ppsRbsp(PpsFields{});
  const Written four = writeHvcc(hevcStream(vps, sps, pps, true));
  const Written three = writeHvcc(hevcStream(vps, sps, pps, false));
  ASSERT_EQ(four.ret, 0);
  ASSERT_EQ(three.ret, 0);
  EXPECT_EQ(hex(three.bytes), hex(four.bytes));
}

TEST(HvccLayoutTest, FinishedRecordIsCopied) {
  // Data that does not begin with a start code passes through unchanged. These 13 bytes are
  // shorter than the 23-byte head and are still copied as they are.
  const Bytes record = {0x01, 0x01, 0x60, 0x00, 0x00, 0x00, 0x90, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5D};
  const Written w = writeHvcc(record);
  EXPECT_EQ(w.ret, 0);
  EXPECT_EQ(w.bytes, record);
}

TEST(HvccLayoutTest, UnitsAfterThePpsAndBeforeTheVpsAreLeftOut) {
  const Bytes vps = hevcUnit(32, vpsRbsp(0, Ptl{}));
  const Bytes sps = hevcUnit(33, spsRbsp(SpsFields{}));
  const Bytes pps = hevcUnit(34, ppsRbsp(PpsFields{}));
  // The access unit delimiter (35) and the SEI (39) frame the three sets; the PPS has to end where
  // the SEI starts, or its array entry would grow.
  const Bytes aud = hevcUnit(35, {0x50});
  const Bytes sei = hevcUnit(39, {0x05, 0x02, 0x11, 0x22, 0x80});
  const Written plain = writeHvcc(cat({vps, sps, pps}));
  const Written framed = writeHvcc(cat({aud, vps, sps, pps, sei}));
  ASSERT_EQ(framed.ret, 0);
  EXPECT_EQ(hex(framed.bytes), hex(plain.bytes));
}

struct FieldCase {
  const char* name;
  uint32_t vpsSubLayers;
  Ptl vpsPtl;
  SpsFields sps;
  PpsFields pps;
  std::function<void(const Head&)> check;
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class HvccFieldTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(HvccFieldTest, DerivesTheSummaryFields) {
  const FieldCase& c = GetParam();
  const Written w = writeHvcc(hevcStream(vpsRbsp(c.vpsSubLayers, c.vpsPtl), spsRbsp(c.sps), ppsRbsp(c.pps)));
  ASSERT_EQ(w.ret, 0);
  c.check(parseHead(w.bytes));
}

SpsFields withVui(Vui v, SpsFields f = SpsFields{}) {
  f.vuiPresent = true;
  f.vui = v;
  return f;
}

Ptl ptl(uint32_t tier, uint32_t level, uint32_t compat = 0x60000000, uint64_t constraint = 0x900000000000ull) {
  Ptl p;
  p.tier = tier;
  p.level = level;
  p.compat = compat;
  p.constraint = constraint;
  return p;
}

SpsFields spsWith(Ptl p) {
  SpsFields f;
  f.ptl = p;
  return f;
}

// Builds a case with minSpatial in the VUI and the two expected head values. The lambda captures
// by copy because it runs long after this function's parameters are gone.
FieldCase restriction(const char* name, uint32_t minSpatial, PpsFields pps, uint16_t field, uint8_t parallelism) {
  Vui v;
  v.restriction = true;
  v.minSpatial = minSpatial;
  return {name, 0, Ptl{}, withVui(v), pps, [=](const Head& h) {
            EXPECT_EQ(h.minSpatial, field);
            EXPECT_EQ(h.parallelism, parallelism);
          }};
}

// The parallelism byte is 0xFC plus two low bits: 1 for slices, 2 for tiles, 3 for wavefront and 0
// for tiles with wavefront. The segmentation field is 0xF000 plus 12 bits, so 100 gives 0xF064 and
// 4095 gives 0xFFFF. A segmentation of 0 clears the parallelism as well, even with wavefront on.
const FieldCase kFieldCases[] = {
    {"NoVuiKeepsParallelismZero", 0, Ptl{}, SpsFields{}, PpsFields{true, false, true},
     [](const Head& h) {
       EXPECT_EQ(h.minSpatial, 0xF000);
       EXPECT_EQ(h.parallelism, 0xFC);
     }},
    {"VuiWithoutRestrictionKeepsParallelismZero", 0, Ptl{}, withVui(Vui{}), PpsFields{true, true, false},
     [](const Head& h) {
       EXPECT_EQ(h.minSpatial, 0xF000);
       EXPECT_EQ(h.parallelism, 0xFC);
     }},
    restriction("WavefrontOnly", 100, PpsFields{true, false, true}, 0xF064, 0xFF),
    restriction("TilesOnly", 100, PpsFields{true, true, false}, 0xF064, 0xFE),
    restriction("TilesAndWavefront", 100, PpsFields{true, true, true}, 0xF064, 0xFC),
    restriction("Slices", 100, PpsFields{false, false, false}, 0xF064, 0xFD),
    restriction("ZeroSegmentationClearsParallelism", 0, PpsFields{true, false, true}, 0xF000, 0xFC),
    restriction("LargestSegmentation", 4095, PpsFields{true, false, true}, 0xFFFF, 0xFF),
    {"HigherTierBringsItsLevel", 0, ptl(0, 93), spsWith(ptl(1, 120)), PpsFields{},
     [](const Head& h) {
       // 0x21 is the tier bit 0x20 plus profile 1. The SPS has the higher tier, so its level 120
       // replaces the 93 of the VPS.
       EXPECT_EQ(h.profileByte, 0x21);
       EXPECT_EQ(h.level, 120);
     }},
    {"HigherTierKeepsItsLevel", 0, ptl(1, 150), spsWith(ptl(0, 120)), PpsFields{},
     [](const Head& h) {
       EXPECT_EQ(h.profileByte, 0x21);
       EXPECT_EQ(h.level, 150);
     }},
    {"SameTierHigherLevel", 0, ptl(0, 120), spsWith(ptl(0, 93)), PpsFields{},
     [](const Head& h) {
       EXPECT_EQ(h.profileByte, 0x01);
       EXPECT_EQ(h.level, 120);
     }},
    {"FlagsAreAnded", 0, ptl(0, 93, 0x60000000, 0x900000000000ull), spsWith(ptl(0, 93, 0x40000000, 0x880000000001ull)),
     PpsFields{},
     [](const Head& h) {
       // A flag survives when both sets have it: 0x6 & 0x4 leaves 0x4 in the top digit, and 0x90 &
       // 0x88 leaves 0x80 in the first constraint byte, while the lowest bit is set in the SPS
       // alone and drops out.
       EXPECT_EQ(h.compat, 0x40000000u);
       EXPECT_EQ(h.constraint, 0x800000000000ull);
     }},
    {"ThreeTemporalLayers", 2,
     [] {
       Ptl p;
       // The sub-layers differ in size: the first has profile and level (96 bits), the second a
       // level alone (8 bits). A parser that skips a wrong amount would misread what follows. The
       // expected 0x1F is 3 << 3 plus 4 for nesting plus 3.
       p.subProfilePresent = {true, false};
       p.subLevelPresent = {true, true};
       return p;
     }(),
     [] {
       SpsFields f;
       f.maxSubLayersMinus1 = 2;
       f.ptl.subLevelPresent = {false, true};
       return f;
     }(),
     PpsFields{}, [](const Head& h) { EXPECT_EQ(h.layersByte, 0x1F); }},
    {"TemporalIdNotNested", 0, Ptl{},
     [] {
       SpsFields f;
       f.temporalIdNesting = 0;
       return f;
     }(),
     PpsFields{}, [](const Head& h) { EXPECT_EQ(h.layersByte, 0x0B); }},
    {"TenBit444", 0, Ptl{},
     [] {
       SpsFields f;
       // Format 3 adds a bit before the width and the window adds four codes before the bit
       // depths, so the depths come out right when both are stepped over. The fields hold depth
       // minus 8: 0xF8 + 2 is 0xFA.
       f.chroma = 3;
       f.bitDepthLuma = 2;
       f.bitDepthChroma = 2;
       f.conformanceWindow = true;
       return f;
     }(),
     PpsFields{},
     [](const Head& h) {
       EXPECT_EQ(h.chroma, 0xFF);
       EXPECT_EQ(h.lumaDepth, 0xFA);
       EXPECT_EQ(h.chromaDepth, 0xFA);
     }},
    // Everything the parse steps over before the VUI, then a restriction to show it lined up.
    {"ScalingListPcmAndReferenceSets", 0, Ptl{},
     [] {
       Vui v;
       v.aspectExtended = true;
       v.timing = true;
       v.hrdPresent = true;
       v.hrd = Hrd{true, true, true, 2};
       v.restriction = true;
       v.minSpatial = 7;
       SpsFields f = withVui(v);
       f.scalingList = true;
       f.pcm = true;
       // The middle set is predicted from the one before: its 2 + 1 pictures give four entries,
       // one of them dropped. The third is coded explicitly again, so a wrong end of the second
       // would shift it and the VUI.
       f.rps = {StRps{false, 2, 1, {}}, StRps{true, 0, 0, {true, false, true, true}}, StRps{false, 0, 2, {}}};
       f.longTerm = true;
       f.numLongTerm = 3;
       return f;
     }(),
     PpsFields{true, false, true},
     [](const Head& h) {
       EXPECT_EQ(h.minSpatial, 0xF007);
       EXPECT_EQ(h.parallelism, 0xFF);
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, HvccFieldTest, ::testing::ValuesIn(kFieldCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HvccEscapeTest, SpsWithEmulationPreventionParsesAndKeepsItsBytes) {
  // Zero compatibility and constraint flags put 00 00 03 sequences into the SPS.
  Vui v;
  v.restriction = true;
  v.minSpatial = 100;
  SpsFields f = withVui(v);
  f.ptl = ptl(0, 93, 0x00000000, 0x000000000000ull);
  f.bitDepthLuma = 1;
  const Bytes sps = hevcUnit(33, spsRbsp(f));
  // Guards the test's premise: without an escape sequence in the SPS the checks below would prove
  // nothing about unescaping.
  ASSERT_NE(hex(sps).find("000003"), std::string::npos);
  const Bytes vps = hevcUnit(32, vpsRbsp(0, ptl(0, 93, 0, 0)));
  const Written w = writeHvcc(cat({vps, sps, hevcUnit(34, ppsRbsp(PpsFields{true, false, true}))}));
  ASSERT_EQ(w.ret, 0);
  const Head h = parseHead(w.bytes);
  EXPECT_EQ(h.compat, 0u);
  EXPECT_EQ(h.constraint, 0u);
  EXPECT_EQ(h.lumaDepth, 0xF9);
  EXPECT_EQ(h.minSpatial, 0xF064);
  EXPECT_EQ(h.parallelism, 0xFF);
  // Fields are read from the unescaped payload, but the array entry has to hold the unit with its
  // escape bytes, exactly as it came in.
  const Bytes spsEntry = arrayEntry(0xA1, unitBody(sps));
  EXPECT_NE(hex(w.bytes).find(hex(spsEntry)), std::string::npos);
}

// Cases that fail the record: nothing is written.
struct RejectCase {
  const char* name;
  std::function<Bytes()> data;
  int32_t result;
};

void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.name; }

class HvccRejectTest : public ::testing::TestWithParam<RejectCase> {};

TEST_P(HvccRejectTest, ReturnsCodeAndWritesNothing) {
  const Bytes data = GetParam().data();
  // Resetting right before the call makes a live count of 0 mean that the failing path freed what
  // it took. The reset at the end keeps guarded mode from leaking into later tests.
  allocStats() = AllocStats{};
  allocStats().guarded = true;
  MemInst inst;
  const GuardedBytes guarded(data);
  EXPECT_EQ(WriteBoxHvcc(inst.get(), guarded.data(), guarded.size()), GetParam().result);
  EXPECT_TRUE(inst.written().empty());
  EXPECT_EQ(allocStats().live, 0);
  allocStats() = AllocStats{};
}

Bytes streamWithSps(const SpsFields& f) { return hevcStream(vpsRbsp(0, Ptl{}), spsRbsp(f), ppsRbsp(PpsFields{})); }

// Turns an edit of default SPS fields into a deferred stream builder, so a case departs from the
// default stream in what its edit changes. The edit is captured by copy, as the temporary passed
// in is gone when the builder runs.
template <typename Edit>
std::function<Bytes()> sps(Edit edit) {
  return [edit] {
    SpsFields f;
    edit(f);
    return streamWithSps(f);
  };
}

std::vector<StRps> manySets(size_t n) { return std::vector<StRps>(n, StRps{false, 1, 0, {}}); }

// The argument is the count minus one, so 32 encodes 33 entries and 31 encodes 32.
Hrd hrdWithCpbCnt(uint32_t c) { return Hrd{true, false, false, c}; }

// Rejections give AV_ERR_FAIL except for ShortData: six bytes yield 0, with nothing written
// either. Limit cases such as 65 sets or 16 pictures use the first value beyond the limit; the
// accepted neighbours 64 and 15 are in kAcceptCases.
const RejectCase kRejectCases[] = {
    {"ShortData", [] { return Bytes{0, 0, 0, 1, 0x40, 0x01}; }, 0},
    {"NoPps",
     [] {
       return cat({hevcUnit(32, vpsRbsp(0, Ptl{})), hevcUnit(33, spsRbsp(SpsFields{}))});
     },
     AV_ERR_FAIL},
    {"NoVps",
     [] {
       return cat({hevcUnit(33, spsRbsp(SpsFields{})), hevcUnit(34, ppsRbsp(PpsFields{}))});
     },
     AV_ERR_FAIL},
    {"SpsBeforeVps",
     [] {
       return cat(
           {hevcUnit(33, spsRbsp(SpsFields{})), hevcUnit(32, vpsRbsp(0, Ptl{})), hevcUnit(34, ppsRbsp(PpsFields{}))});
     },
     AV_ERR_FAIL},
    {"PpsOfSixBytes",
     [] {
       return cat({hevcUnit(32, vpsRbsp(0, Ptl{})), hevcUnit(33, spsRbsp(SpsFields{})), hevcUnit(34, {0xC0}, false)});
     },
     AV_ERR_FAIL},
    {"WidthZero", sps([](SpsFields& f) { f.width = 0; }), AV_ERR_FAIL},
    {"Width16889", sps([](SpsFields& f) { f.width = 16889; }), AV_ERR_FAIL},
    {"HeightZero", sps([](SpsFields& f) { f.height = 0; }), AV_ERR_FAIL},
    {"Height16889", sps([](SpsFields& f) { f.height = 16889; }), AV_ERR_FAIL},
    {"SubLayersMinus1Of7", sps([](SpsFields& f) { f.maxSubLayersMinus1 = 7; }), AV_ERR_FAIL},
    {"ChromaFormat4", sps([](SpsFields& f) { f.chroma = 4; }), AV_ERR_FAIL},
    {"BitDepthLumaMinus8Of9", sps([](SpsFields& f) { f.bitDepthLuma = 9; }), AV_ERR_FAIL},
    {"SixtyFiveReferenceSets", sps([](SpsFields& f) { f.rps = manySets(65); }), AV_ERR_FAIL},
    {"HugeReferenceSetCount", sps([](SpsFields& f) { f.rps = manySets(1000); }), AV_ERR_FAIL},
    {"SixteenNegativePictures", sps([](SpsFields& f) {
       f.rps = {StRps{false, 16, 0, {}}};
     }),
     AV_ERR_FAIL},
    {"SixteenPositivePictures", sps([](SpsFields& f) {
       f.rps = {StRps{false, 0, 16, {}}};
     }),
     AV_ERR_FAIL},
    {"SixteenPicturesInAll", sps([](SpsFields& f) {
       f.rps = {StRps{false, 8, 8, {}}};
     }),
     AV_ERR_FAIL},
    {"InterPredictedSetOfSixteen", sps([](SpsFields& f) {
       // The set before has 10 + 5 = 15 pictures, so the predicted one has 16 entries, and here
       // every entry is marked used.
       f.rps = {StRps{false, 10, 5, {}}, StRps{true, 0, 0, std::vector<bool>(16, true)}};
     }),
     AV_ERR_FAIL},
    {"ThirtyThreeLongTermPictures", sps([](SpsFields& f) {
       f.longTerm = true;
       f.numLongTerm = 33;
     }),
     AV_ERR_FAIL},
    {"CpbCountOf33", sps([](SpsFields& f) {
       Vui v;
       v.timing = true;
       v.hrdPresent = true;
       v.hrd = hrdWithCpbCnt(32);
       f = withVui(v, f);
     }),
     AV_ERR_FAIL},
    {"TruncatedSps",
     [] {
       Bytes s = spsRbsp(SpsFields{});
       // The first byte and the 12 bytes of profile data make 13, so a cut to 12 loses the level
       // byte and everything after it.
       s.resize(12);
       return hevcStream(vpsRbsp(0, Ptl{}), s, ppsRbsp(PpsFields{}));
     },
     AV_ERR_FAIL},
    {"TruncatedVps",
     [] {
       Bytes v = vpsRbsp(0, Ptl{});
       v.resize(6);
       return hevcStream(v, spsRbsp(SpsFields{}), ppsRbsp(PpsFields{}));
     },
     AV_ERR_FAIL},
    {"TruncatedPps",
     [] {
       // Read bit by bit, C1 72 lasts up to the QP delta flag, which is 1; the code that must
       // follow has one zero bit left and cannot end.
       return hevcStream(vpsRbsp(0, Ptl{}), spsRbsp(SpsFields{}), {0xC1, 0x72});
     },
     AV_ERR_FAIL},
};

INSTANTIATE_TEST_SUITE_P(Cases, HvccRejectTest, ::testing::ValuesIn(kRejectCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The limits themselves are still accepted.
struct AcceptCase {
  const char* name;
  std::function<void(SpsFields&)> edit;
};

void PrintTo(const AcceptCase& c, std::ostream* os) { *os << c.name; }

class HvccLimitTest : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(HvccLimitTest, ValueAtTheLimitIsAccepted) {
  SpsFields f;
  GetParam().edit(f);
  const Written w = writeHvcc(streamWithSps(f));
  EXPECT_EQ(w.ret, 0);
  // A return of 0 alone would also fit short input that writes nothing; more than 23 bytes shows a
  // head with array data after it.
  EXPECT_GT(w.bytes.size(), 23u);
}

const AcceptCase kAcceptCases[] = {
    {"Width1Height16888",
     [](SpsFields& f) {
       f.width = 1;
       f.height = 16888;
     }},
    {"SixtyFourReferenceSets", [](SpsFields& f) { f.rps = manySets(64); }},
    {"FifteenPictures",
     [](SpsFields& f) {
       f.rps = {StRps{false, 10, 5, {}}};
     }},
    {"InterPredictedSetOfFifteen",
     [](SpsFields& f) {
       std::vector<bool> used(15, true);
       used.push_back(false);
       f.rps = {StRps{false, 10, 5, {}}, StRps{true, 0, 0, used}};
     }},
    {"ThirtyTwoLongTermPictures",
     [](SpsFields& f) {
       f.longTerm = true;
       f.numLongTerm = 32;
     }},
    {"CpbCountOf32",
     [](SpsFields& f) {
       Vui v;
       v.timing = true;
       v.hrdPresent = true;
       v.hrd = hrdWithCpbCnt(31);
       f = withVui(v, f);
     }},
    {"SixSubLayers", [](SpsFields& f) { f.maxSubLayersMinus1 = 6; }},
};

INSTANTIATE_TEST_SUITE_P(Cases, HvccLimitTest, ::testing::ValuesIn(kAcceptCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HvccTest, NullInstanceAndNullData) {
  const Bytes d = streamWithSps(SpsFields{});
  EXPECT_EQ(WriteBoxHvcc(nullptr, d.data(), len32(d)), AV_ERR_NULL_POINTER);
  MemInst inst;
  EXPECT_EQ(codecWriteHvcc(nullptr, &inst.get()->stMemCb, d.data(), len32(d)), AV_ERR_NULL_POINTER);
  EXPECT_EQ(codecWriteHvcc(inst.get()->pstBs, nullptr, d.data(), len32(d)), AV_ERR_NULL_POINTER);
  EXPECT_TRUE(inst.written().empty());
  // Missing data is treated as nothing to write and returns 0, even with a length of 100, in
  // contrast to the missing objects above.
  EXPECT_EQ(WriteBoxHvcc(inst.get(), nullptr, 100), 0);
  EXPECT_TRUE(inst.written().empty());
}

// Allocation 0 is the working record, 1 to 3 the VPS, SPS and PPS scratch payloads.
class HvccAllocFailureTest : public ::testing::TestWithParam<int> {};

TEST_P(HvccAllocFailureTest, FailsWritesNothingAndFreesEverything) {
  const Bytes d = streamWithSps(SpsFields{});
  MemInst inst;
  // The instance is created before the reset, so allocation 0 is the first one made by the call
  // under test. A count of failAtCall + 1 shows that nothing more is requested after the failure,
  // and live at 0 that earlier blocks were released.
  allocStats() = AllocStats{};
  allocStats().failAtCall = GetParam();
  EXPECT_EQ(WriteBoxHvcc(inst.get(), d.data(), len32(d)), AV_ERR_FAIL);
  EXPECT_TRUE(inst.written().empty());
  EXPECT_EQ(allocStats().live, 0);
  EXPECT_EQ(allocStats().calls, GetParam() + 1);
  allocStats() = AllocStats{};
}

INSTANTIATE_TEST_SUITE_P(Calls, HvccAllocFailureTest, ::testing::Values(0, 1, 2, 3));

TEST(HvccAllocTest, SuccessfulCallFreesItsRecordAndScratch) {
  const Bytes d = streamWithSps(SpsFields{});
  MemInst inst;
  allocStats() = AllocStats{};
  EXPECT_EQ(WriteBoxHvcc(inst.get(), d.data(), len32(d)), 0);
  EXPECT_EQ(allocStats().calls, 4);
  EXPECT_EQ(allocStats().live, 0);
}

// Every cut of every parameter set, and random damage, is read inside its
// fenced buffers: a read past one faults.
TEST(HvccRobustnessTest, DamagedParameterSetsNeverReadOutsideTheirBuffers) {
  Vui v;
  v.timing = true;
  v.hrdPresent = true;
  v.hrd = Hrd{true, true, true, 3};
  v.restriction = true;
  v.minSpatial = 12;
  SpsFields f = withVui(v);
  f.scalingList = true;
  f.rps = manySets(5);
  const Bytes vps = vpsRbsp(0, Ptl{}), sps = spsRbsp(f), pps = ppsRbsp(PpsFields{});
  allocStats() = AllocStats{};
  allocStats().guarded = true;
  // Damage may leave a record that can still be parsed, so 0 and AV_ERR_FAIL are both fine; the
  // check is on stray codes, partial output after a failure and reads beyond the fence.
  auto run = [](const Bytes& data) {
    MemInst inst;
    const GuardedBytes g(data);
    const int32_t ret = WriteBoxHvcc(inst.get(), g.data(), g.size());
    EXPECT_TRUE(ret == 0 || ret == AV_ERR_FAIL) << ret;
    if (ret != 0) {
      EXPECT_TRUE(inst.written().empty());
    }
  };
  for (size_t n = 1; n < sps.size(); ++n) {
    run(hevcStream(vps, Bytes(sps.begin(), sps.begin() + static_cast<long>(n)), pps));
  }
  for (size_t n = 1; n < vps.size(); ++n) {
    run(hevcStream(Bytes(vps.begin(), vps.begin() + static_cast<long>(n)), sps, pps));
  }
  for (size_t n = 1; n < pps.size(); ++n) {
    run(hevcStream(vps, sps, Bytes(pps.begin(), pps.begin() + static_cast<long>(n))));
  }
  // The fixed seed makes the 2000 damaged sets the same on each run, so a failure can be repeated.
  std::mt19937 rng(1234);
  for (int i = 0; i < 2000; ++i) {
    Bytes damaged = sps;
    for (int k = 0; k < 3; ++k) {
      damaged[rng() % damaged.size()] = static_cast<uint8_t>(rng());
    }
    run(hevcStream(vps, damaged, pps));
  }
  // All-zero and all-one payloads give the largest Exp-Golomb codes.
  run(hevcStream(vps, Bytes(40, 0x00), pps));
  run(hevcStream(vps, Bytes(40, 0xFF), pps));
  run(hevcStream(Bytes(30, 0xFF), Bytes(40, 0xFF), Bytes(10, 0xFF)));
  EXPECT_EQ(allocStats().live, 0);
  allocStats() = AllocStats{};
}

class HvccLogTest : public ::testing::Test {
 protected:
  // Switches logging off after a failed assertion too, as the level outlives the test.
  void TearDown() override { SetPrintLogsMp4mCodec(0); }
};

TEST_F(HvccLogTest, BadPictureSizeLogsTheSpsParseError) {
  SpsFields f;
  f.width = 0;
  const Bytes d = streamWithSps(f);
  SetPrintLogsMp4mCodec(16);
  Written w{};
  const std::string out = captureStdout([&] { w = writeHvcc(d); });
  EXPECT_EQ(w.ret, AV_ERR_FAIL);
  // The whole line is compared, colour codes and numbers included, so a change to one of them in
  // the log breaks this test.
  EXPECT_EQ(out, "\x1b[31m[MP4M_CODEC  1870]error(-270531) in hevc_parse_sps\x1b[0m\n");
  SetPrintLogsMp4mCodec(0);
  EXPECT_EQ(captureStdout([&] { w = writeHvcc(d); }), "");
}

struct WriteFailCase {
  const char* name;
  int failingByte;
  const char* log;
};

void PrintTo(const WriteFailCase& c, std::ostream* os) { *os << c.name; }

class HvccWriteFailureTest : public ::testing::TestWithParam<WriteFailCase> {
 protected:
  void TearDown() override { SetPrintLogsMp4mCodec(0); }
};

TEST_P(HvccWriteFailureTest, FailsTheRecordAndLogs) {
  constexpr uint32_t kHeader = 8;
  const Bytes d = streamWithSps(SpsFields{});
  MemInst inst(1);
  const Bytes header(kHeader, 0);
  ASSERT_EQ(mp4mux_bs_write_bytes(inst.get()->pstBs, header.data(), kHeader), static_cast<int32_t>(kHeader));
  // Eight header bytes go in first, so the index is shifted by 7: offset 0 fails at write 7 and
  // offset 0x40 at write 71.
  inst.sink().failAtWrite = static_cast<int>(kHeader) - 1 + GetParam().failingByte;
  SetPrintLogsMp4mCodec(16);
  int32_t ret = 0;
  const std::string out = captureStdout([&] { ret = WriteBoxHvcc(inst.get(), d.data(), len32(d)); });
  EXPECT_EQ(ret, AV_ERR_FAIL);
  EXPECT_EQ(out, GetParam().log);
}

// The failures at offsets 0 and 1 log the byte write and then the whole record; the ones at 3 and
// 0x40 log the record alone. Offset 0x40 lies past the 23-byte head.
INSTANTIATE_TEST_SUITE_P(
    Fields, HvccWriteFailureTest,
    ::testing::Values(WriteFailCase{"Version", 0,
                                    "\x1b[31m[MP4M_CODEC  1427]failed in bs_write_be8\x1b[0m\n"
                                    "\x1b[31m[MP4M_CODEC  1882]error(-270511) in write_hvcc\x1b[0m\n"},
                      WriteFailCase{"ProfileByte", 1,
                                    "\x1b[31m[MP4M_CODEC  1435]failed in bs_write_be8\x1b[0m\n"
                                    "\x1b[31m[MP4M_CODEC  1882]error(-270511) in write_hvcc\x1b[0m\n"},
                      WriteFailCase{"Compatibility", 3,
                                    "\x1b[31m[MP4M_CODEC  1882]error(-270511) in write_hvcc\x1b[0m\n"},
                      WriteFailCase{"Arrays", 0x40, "\x1b[31m[MP4M_CODEC  1882]error(-270511) in write_hvcc\x1b[0m\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
