// Broken inputs: every reader must stop at the first problem with its
// offset, deliver only what lies before it, and never read outside the
// buffer (this file also runs under AddressSanitizer and UBSan). Inputs
// are held in vectors of their exact size so that any over-read is caught.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>

#include "es/adts_reader.h"
#include "es/start_code.h"
#include "es_test_util.h"
#include "stream_builders.h"
#include "wav_builder.h"

namespace mp4rec::test {
namespace {

// Each file is read once and then kept. References into a std::map survive later insertions, so a
// caller may hold one fixture while another is loaded.
const std::vector<uint8_t>& fixture(const std::string& name) {
  static std::map<std::string, std::vector<uint8_t>> cache;
  auto it = cache.find(name);
  if (it == cache.end()) it = cache.emplace(name, readFile(fixturePath(name))).first;
  return it->second;
}

// The fixed seed gives the same bytes in each run. The first byte is set by the caller, so that
// the problem at offset 0 does not depend on chance; size must be at least 1.
std::vector<uint8_t> noise(size_t size, uint8_t first) {
  std::mt19937 rng(1234);
  std::vector<uint8_t> v(size);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  v[0] = first;
  return v;
}

// The NAL units of access unit index in a fixture.
std::vector<NalUnit> nalsOfUnit(EsKind kind, const std::vector<uint8_t>& bytes, size_t index) {
  // The reader supplies the unit's byte range. The scan then starts at the beginning of the
  // stream, so the NAL positions are offsets into bytes, and stops at the unit's end, so the last
  // NAL does not run into the next unit.
  const Outcome all = readAll(kind, bytes);
  const Unit& u = all.units.at(index);
  NalScanner scanner(Bytes(bytes).first(u.offset + u.size));
  std::vector<NalUnit> nals;
  NalUnit nal;
  while (scanner.next(nal)) {
    if (nal.start >= u.offset) nals.push_back(nal);
  }
  return nals;
}

// The low five bits of the first header byte are the H.264 NAL type; types 1 to 5 carry slice
// data.
bool isAvcVcl(const std::vector<uint8_t>& b, const NalUnit& n) {
  const unsigned type = b[n.payload] & 0x1f;
  return type >= 1 && type <= 5;
}

// Requires size to be no larger than b.
std::vector<uint8_t> cut(const std::vector<uint8_t>& b, uint64_t size) { return {b.begin(), b.begin() + size}; }

// Least significant byte first, as RIFF stores its sizes: 0x7fffffff becomes ff ff ff 7f.
void putLe32(std::vector<uint8_t>& b, uint64_t at, uint32_t value) {
  for (unsigned i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Gives the first match anywhere in the bytes, chunk header or not. A tag that is absent gives
// npos, which is no usable offset.
uint64_t findTag(const std::vector<uint8_t>& b, const char* tag) {
  const std::string s(b.begin(), b.end());
  return s.find(tag);
}

// A damaged input together with what the reader must report for it; units counts what is delivered
// despite the problem or before it.
struct Built {
  std::vector<uint8_t> bytes;
  uint64_t offset;  // of the error, or of the warning when warningOnly
  size_t units;
};

struct MalformedCase {
  const char* name;
  EsKind kind;
  // Called inside the test, so fixtures are read then and not while the static table is set up.
  std::function<Built()> build;
  const char* message;  // the start of the error (or warning) text
  bool warningOnly = false;
};

// Keeps the case name, not a byte dump, in the test listing.
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

// Holds for any input, however damaged: units end inside the input and no later than the error,
// and the error itself lies inside the input or at its end.
void checkDeliveredBeforeProblem(const Outcome& out, size_t size) {
  for (const Unit& u : out.units) {
    EXPECT_LE(u.offset + u.size, size);
    if (out.error) {
      EXPECT_LE(u.offset + u.size, out.error->offset);
    }
  }
  if (out.error) {
    EXPECT_LE(out.error->offset, size);
  }
}

class MalformedInput : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedInput, StopsAtFirstProblem) {
  const MalformedCase& c = GetParam();
  const Built b = c.build();
  const Outcome out = readAll(c.kind, b.bytes);
  EXPECT_EQ(out.units.size(), b.units);
  checkDeliveredBeforeProblem(out, b.bytes.size());
  // A warning does not end the reading, so those cases also demand that no error is set.
  const std::optional<EsError>& problem = c.warningOnly ? out.warning : out.error;
  if (c.warningOnly) {
    EXPECT_FALSE(out.error) << out.error->message;
  }
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->offset, b.offset) << problem->message;
  // rfind from position 0 can match only at the start, which makes this a prefix test: the reader
  // may add details after the expected text.
  EXPECT_EQ(problem->message.rfind(c.message, 0), 0u) << problem->message;
}

// Read from a file, in pieces through the reader's window, the input gives
// exactly what it gives from memory, whatever the piece size: the same
// units with the same bytes and the same problem at the same place.
TEST_P(MalformedInput, SameWhenReadInPieces) {
  const MalformedCase& c = GetParam();
  const Built b = c.build();
  const Outcome whole = readAll(c.kind, b.bytes);
  // Sizes 1 and 2 are shorter than a start code, so each start code is split across reads; the
  // larger sizes move the piece borders to other places.
  for (uint64_t readSize : {1, 2, 5, 64, 4093}) {
    SCOPED_TRACE("read size " + std::to_string(readSize));
    expectSameOutcome(readAll(c.kind, b.bytes, readSize), whole);
  }
  // Through a pipe the size is known only at the end; a WAV file's data
  // chunk cannot be weighed against it beforehand.
  Outcome piped = readAllFromPipe(c.kind, b.bytes, 4093, 1000);
  if (c.kind == EsKind::wav) piped.warning = whole.warning;
  expectSameOutcome(piped, whole);
}

Built avcCutAfterParameterSets() {
  const auto& f = fixture("h264_main.264");
  for (const NalUnit& n : nalsOfUnit(EsKind::h264, f, 30)) {
    // Cutting at the first slice of unit 30 leaves only the NAL units in front of it. They belong
    // to no picture, so 30 units come out and the error points at the first leftover NAL.
    if (isAvcVcl(f, n)) return {cut(f, n.start), nalsOfUnit(EsKind::h264, f, 30).front().start, 30};
  }
  // Reached only if the unit holds no slice. The empty input then ends in "empty file", which is
  // not the text the case expects, so an unsuitable fixture fails the test.
  return {};
}

Built avcForbiddenBit() {
  std::vector<uint8_t> f = fixture("h264_main.264");
  for (const NalUnit& n : nalsOfUnit(EsKind::h264, f, 10)) {
    if (isAvcVcl(f, n)) {
      // Sets only the top bit of the NAL header; the type bits stay, so the NAL still counts as a
      // slice.
      f[n.payload] |= 0x80;
      return {f, n.start, 10};
    }
  }
  return {};
}

Built avcTruncatedSps() {
  const auto& f = fixture("h264_main.264");
  for (const NalUnit& n : nalsOfUnit(EsKind::h264, f, 30)) {
    if ((f[n.payload] & 0x1f) == 7) {
      // Keeps the header byte and two bytes of the SPS, then continues at the SPS's old end, so
      // the next NAL follows directly and only the SPS is short.
      std::vector<uint8_t> b = cut(f, n.payload + 3);
      b.insert(b.end(), f.begin() + n.end, f.end());
      return {b, n.start, 30};
    }
  }
  return {};
}

// The stream from its second access unit on: the first picture has no
// parameter sets before it. The error names that picture's first slice.
Built fromUnitOne(const char* name, EsKind kind) {
  const auto& f = fixture(name);
  const Outcome all = readAll(kind, f);
  const std::vector<uint8_t> rest(f.begin() + all.units.at(1).offset, f.end());
  NalScanner scanner(rest);
  NalUnit nal;
  while (scanner.next(nal)) {
    // In H.265 the type is the six bits after the top bit of the first header byte, and types up
    // to 31 are slice data.
    const bool vcl = kind == EsKind::h264 ? isAvcVcl(rest, nal) : ((rest[nal.payload] >> 1) & 0x3f) <= 31;
    if (vcl) return {rest, nal.start, 0};
  }
  return {};
}

// The header offset of each frame, by frame index, so that cases can damage a chosen frame and
// name where the error must be.
std::vector<uint64_t> adtsHeaders() {
  std::vector<uint64_t> at;
  AdtsReader r(fixture("aac_48k_stereo.aac"));
  while (auto f = r.next()) at.push_back(f->headerOffset);
  return at;
}

Built adtsGarbage() {
  const auto& f = fixture("aac_48k_stereo.aac");
  const uint64_t at = adtsHeaders().at(40);
  std::vector<uint8_t> b = cut(f, at);
  // A run of 0x55 holds no 0xff, the byte an ADTS sync word starts with, so no header can be found
  // inside it.
  b.insert(b.end(), 100, 0x55);
  b.insert(b.end(), f.begin() + at, f.end());
  // The frame before the garbage is not followed by a header, so it may
  // hold garbage itself: it is not handed out.
  return {b, at, 39};
}

Built adtsParameterChange() {
  std::vector<uint8_t> f = fixture("aac_48k_stereo.aac");
  const uint64_t at = adtsHeaders().at(50);
  // The channel configuration is three bits: the lowest of byte 2 and the top two of byte 3.
  // Stereo is 0 and 10; writing 01 into byte 3 makes it 0 and 01, which is 1. The header stays
  // well formed, so all 50 frames before it are delivered.
  f[at + 3] = static_cast<uint8_t>((f[at + 3] & 0x3f) | 0x40);  // channel configuration 2 -> 1
  return {f, at, 50};
}

// One row for each kind of damage, with the offset and unit count worked out from how the input
// was built. The readers' error texts are matched here, so a reworded message needs its row
// changed too.
const std::vector<MalformedCase> kCases = {
    {"h264Empty", EsKind::h264,
     [] {
       return Built{{}, 0, 0};
     },
     "empty file"},
    {"h264Noise", EsKind::h264,
     [] {
       return Built{noise(65536, 0x5a), 0, 0};
     },
     "data before the first start code"},
    {"h264Zeros", EsKind::h264,
     [] {
       return Built{std::vector<uint8_t>(1000, 0), 0, 0};
     },
     "no start code found"},
    {"h264CutAfterParameterSets", EsKind::h264, avcCutAfterParameterSets, "stream ends without a picture"},
    {"h264ForbiddenBit", EsKind::h264, avcForbiddenBit, "forbidden_zero_bit set"},
    {"h264TruncatedSps", EsKind::h264, avcTruncatedSps, "truncated SPS"},
    {"h264PictureBeforeSps", EsKind::h264, [] { return fromUnitOne("h264_main.264", EsKind::h264); },
     "picture before its SPS and PPS"},
    {"h264CropLargerThanPicture", EsKind::h264,
     [] {
       // The SPS is the first NAL, so its error is at offset 0, and the picture after it is not
       // delivered.
       return Built{concat({avcSps({.crop = {100, 100, 0, 0}}), avcPps(), avcIdr(0, 7)}), 0, 0};
     },
     "bad picture size in SPS"},
    {"h264BadSliceType", EsKind::h264,
     [] {
       const auto head = concat({avcSps({}), avcPps(), avcIdr(0, 7)});
       // H.264 slice types run from 0 to 9, so 12 is out of range. The valid picture in head is
       // still delivered, and the error is where the second one begins.
       return Built{concat({head, avcNonIdr(0, 12)}), head.size(), 1};
     },
     "bad slice_type"},
    {"h265Empty", EsKind::h265,
     [] {
       return Built{{}, 0, 0};
     },
     "empty file"},
    {"h265SliceBeforePps", EsKind::h265, [] { return fromUnitOne("h265_main.265", EsKind::h265); },
     "slice refers to a PPS not seen before it"},
    {"h265MissingVps", EsKind::h265,
     [] {
       const auto head = concat({hevcSps({}), hevcPps(false, 0)});
       // The missing VPS is noticed only when a picture needs it, so the error is at the slice and
       // not at the SPS that came first.
       return Built{concat({head, hevcSlice({.type = kIdrWRadl, .sliceType = kI})}), head.size(), 0};
     },
     "picture before its VPS"},
    {"h265OneByteNal", EsKind::h265,
     [] {
       const auto head =
           concat({hevcVps(), hevcSps({}), hevcPps(false, 0), hevcSlice({.type = kIdrWRadl, .sliceType = kI})});
       // An H.265 NAL header takes two bytes and only one follows this start code. The picture
       // before it is complete and counts as one unit.
       return Built{concat({head, {0, 0, 1, 0x02}}), head.size(), 1};
     },
     "truncated NAL unit header"},
    {"h265CodingBlockTooLarge", EsKind::h265,
     [] {
       // H.265 coding blocks are at least 8 samples wide and coding tree blocks at most 64, a log2
       // difference of 3; with 4 even the smallest block leads to 128.
       return Built{concat({hevcVps(), hevcSps({.ctbLog2Diff = 4})}), hevcVps().size(), 0};
     },
     "bad coding block size in SPS"},
    {"aacEmpty", EsKind::aac,
     [] {
       return Built{{}, 0, 0};
     },
     "empty file"},
    {"aacNoise", EsKind::aac,
     [] {
       return Built{noise(4096, 0x12), 0, 0};
     },
     "no ADTS sync word"},
    {"aacGarbageInMiddle", EsKind::aac, adtsGarbage, "no ADTS sync word"},
    {"aacTruncatedFrame", EsKind::aac,
     [] {
       const auto& f = fixture("aac_48k_stereo.aac");
       // The last header is still whole but its frame lacks 10 bytes, so the 94 frames before it
       // are delivered and the last one is not.
       return Built{cut(f, f.size() - 10), adtsHeaders().back(), 94};
     },
     "truncated ADTS frame"},
    {"aacTruncatedHeader", EsKind::aac,
     [] {
       // Three bytes are left of a header that needs at least seven. The frame before it is
       // complete and still counts, unlike the one before garbage.
       return Built{cut(fixture("aac_48k_stereo.aac"), adtsHeaders().back() + 3), adtsHeaders().back(), 94};
     },
     "truncated ADTS header"},
    {"aacParameterChange", EsKind::aac, adtsParameterChange, "ADTS parameters change"},
    {"wavEmpty", EsKind::wav,
     [] {
       return Built{{}, 0, 0};
     },
     "empty file"},
    {"wavNoise", EsKind::wav,
     [] {
       // 0x52 is 'R', so the first byte agrees with "RIFF" and the mismatch comes later.
       return Built{noise(4096, 0x52), 0, 0};
     },
     "not a RIFF WAVE file"},
    {"wavShortRiff", EsKind::wav,
     [] {
       // The RIFF header takes 12 bytes: the tag, the size and "WAVE".
       return Built{cut(fixture("pcm_16k_mono.wav"), 10), 0, 0};
     },
     "truncated RIFF header"},
    {"wavDataLongerThanFile", EsKind::wav,
     [] {
       std::vector<uint8_t> f = fixture("pcm_16k_mono.wav");
       const uint64_t data = findTag(f, "data");
       // The size field follows the four tag bytes. 0x7fffffff is the 2147483647 in the message.
       putLe32(f, data + 4, 0x7fffffff);
       return Built{f, data, 100};
     },
     "data chunk claims 2147483647 bytes, the file holds 64000", true},
    {"wavDataCut", EsKind::wav,
     [] {
       const auto& f = fixture("pcm_16k_mono.wav");
       // The 64000 bytes of the whole file make 100 units of 640. With 63000 left there are 98
       // full units and a short one of 280 bytes, 99 in all. The warning names the chunk header,
       // not the cut.
       return Built{cut(f, f.size() - 1000), findTag(f, "data"), 99};
     },
     "data chunk claims 64000 bytes, the file holds 63000", true},
    {"wavPartialSampleFrame", EsKind::wav,
     [] {
       // A stereo 16-bit sample frame is 4 bytes, so 1283 bytes are 320 frames and 3 bytes over.
       // The warning points at those 3 bytes, and the whole frames are delivered as one unit.
       auto b = makeWav({.channels = 2, .dataBytes = 1283});
       return Built{b, b.size() - 3, 1};
     },
     "data ends in a partial sample frame", true},
    {"wavListRunsPastEnd", EsKind::wav,
     [] {
       std::vector<uint8_t> f = fixture("pcm_16k_mono.wav");
       const uint64_t list = findTag(f, "LIST");
       // The LIST chunk lies before the data, so its false size stops the reader before any audio.
       putLe32(f, list + 4, 0x10000000);
       return Built{f, list, 0};
     },
     "chunk 'LIST' runs past the end of the file"},
    {"wavFmtRunsPastEnd", EsKind::wav,
     [] {
       // The chunk header at 12 is whole, but the body starts at 20 and a PCM format needs 16
       // bytes, up to 36.
       return Built{cut(fixture("pcm_16k_mono.wav"), 30), 12, 0};
     },
     "chunk 'fmt ' runs past the end of the file"},
    {"wavHugeFmt", EsKind::wav,
     [] {
       std::vector<uint8_t> f = fixture("pcm_16k_mono.wav");
       // The largest size the field can hold. In 32-bit arithmetic the end, 20 + 0xffffffff, would
       // wrap to 19 and seem to fit.
       putLe32(f, 16, 0xffffffff);
       return Built{f, 12, 0};
     },
     "chunk 'fmt ' runs past the end of the file"},
    {"wavTruncatedChunkHeader", EsKind::wav,
     [] {
       const auto& f = fixture("pcm_16k_mono.wav");
       // Keeps the tag but not the size field after it, half of the 8-byte chunk header.
       return Built{cut(f, findTag(f, "data") + 4), findTag(f, "data"), 0};
     },
     "truncated chunk header"},
    {"wavNoData", EsKind::wav,
     [] {
       const auto& f = fixture("pcm_16k_mono.wav");
       // Ends exactly between two chunks, so nothing is truncated and the error is at the end of
       // the input.
       return Built{cut(f, findTag(f, "data")), findTag(f, "data"), 0};
     },
     "no data chunk"},
    {"wavEightBit", EsKind::wav,
     [] {
       // The error points at the field and not the chunk: the fmt body starts at 20 and the bits
       // per sample are 14 bytes in, at 34.
       return Built{makeWav({.bits = 8}), 34, 0};
     },
     "only 16-bit PCM is supported"},
    {"wavShortFmt", EsKind::wav,
     [] {
       // A PCM format needs 16 bytes; with 14 the bits per sample are missing. The whole chunk is
       // at fault, so the offset is its header.
       return Built{makeWav({.fmtSize = 14}), 12, 0};
     },
     "fmt chunk too short"},
    {"wavTooManyChannels", EsKind::wav,
     [] {
       // The channel count is 2 bytes into the fmt body, at 22.
       return Built{makeWav({.channels = 9}), 22, 0};
     },
     "bad channel count 9"},
    {"wavDataBeforeFmt", EsKind::wav,
     [] {
       std::vector<uint8_t> b = {'R', 'I', 'F', 'F', 20, 0, 0, 0, 'W', 'A', 'V', 'E',
                                 'd', 'a', 't', 'a', 4,  0, 0, 0, 1,   2,   3,   4};
       // The data chunk comes directly after the 12-byte RIFF header, so without a format its
       // samples cannot be read.
       return Built{b, 12, 0};
     },
     "data chunk before the fmt chunk"},
};

INSTANTIATE_TEST_SUITE_P(Cases, MalformedInput, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct SweepCase {
  const char* file;
  EsKind kind;
};

void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.file; }

class DamagedFixture : public ::testing::TestWithParam<SweepCase> {};

// Every cut of the stream delivers a prefix of what the whole stream
// delivers, and nothing past the cut.
TEST_P(DamagedFixture, TruncatedAnywhere) {
  const auto& f = fixture(GetParam().file);
  const Outcome whole = readAll(GetParam().kind, f);
  // Starts with the empty input and moves in uneven steps, so the cuts fall inside headers as well
  // as between and within units.
  for (uint64_t size = 0; size < f.size(); size += 331) {
    SCOPED_TRACE("cut at " + std::to_string(size));
    const std::vector<uint8_t> part = cut(f, size);
    // The result is not checked: a short piece may fit no kind. The call is here so that detection
    // also runs over cut input.
    detect(part, GetParam().file);
    const Outcome out = readAll(GetParam().kind, part);
    checkDeliveredBeforeProblem(out, part.size());
    expectSameOutcome(readAll(GetParam().kind, part, 97), out);
    Outcome piped = readAllFromPipe(GetParam().kind, part, 97, 331);
    // Through a pipe the WAV size check cannot give the same warning, so only units and error are
    // compared.
    if (GetParam().kind == EsKind::wav) piped.warning = out.warning;
    expectSameOutcome(piped, out);
    // Ends the test if the cut stream gave more units than the whole one, since the loop below
    // indexes both lists.
    ASSERT_LE(out.units.size(), whole.units.size());
    // Only the last unit may be cut short.
    for (size_t i = 0; i + 1 < out.units.size(); ++i) {
      EXPECT_EQ(out.units[i].offset, whole.units[i].offset);
      EXPECT_EQ(out.units[i].size, whole.units[i].size);
    }
  }
}

TEST_P(DamagedFixture, BytesOverwritten) {
  const auto& f = fixture(GetParam().file);
  // The fixed seed repeats the same damage in each run, so a failing round can be found again.
  std::mt19937 rng(99);
  for (int round = 0; round < 150; ++round) {
    // A fresh copy for each round, so damage does not add up and each round changes at most 6
    // bytes.
    std::vector<uint8_t> b = f;
    for (int i = 0; i < 6; ++i) b[rng() % b.size()] = static_cast<uint8_t>(rng());
    detect(b, GetParam().file);
    const Outcome out = readAll(GetParam().kind, b);
    // Random damage may hit a header or only payload, so no particular outcome is expected: only
    // that the bounds hold and that reading in pieces agrees.
    checkDeliveredBeforeProblem(out, b.size());
    expectSameOutcome(readAll(GetParam().kind, b, 1000), out);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DamagedFixture,
                         ::testing::Values(SweepCase{"h264_main.264", EsKind::h264},
                                           SweepCase{"h264_bframes.264", EsKind::h264},
                                           SweepCase{"h265_main.265", EsKind::h265},
                                           SweepCase{"aac_48k_stereo.aac", EsKind::aac},
                                           SweepCase{"pcm_16k_mono.wav", EsKind::wav}),
                         [](const auto& info) {
                           std::string name = info.param.file;
                           // Test names may not contain a dot, so the extension is dropped:
                           // "h264_main.264" becomes "h264_main". The stems must stay distinct.
                           return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace mp4rec::test
