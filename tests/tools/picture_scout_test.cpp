// The scout must see the same pictures as the splitter: the recorder plans
// each file's end from it before the splitter gets there.
#include "es/picture_scout.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "es_test_util.h"
#include "stream_builders.h"

namespace mp4rec::test {
namespace {

struct Picture {
    uint64_t offset = 0;
    bool sync = false;
    bool operator==(const Picture&) const = default;
};

void PrintTo(const Picture& p, std::ostream* os) { *os << "{" << p.offset << (p.sync ? ", sync}" : "}"); }

// Where each picture's first slice starts, as the splitter cuts the stream.
std::vector<Picture> splitterPictures(VideoCodec codec, Bytes stream)
{
    std::vector<Picture> pictures;
    AnnexBSplitter splitter(codec, stream);
    while (auto au = splitter.next()) {
        NalScanner nals(au->data);
        NalUnit nal;
        while (nals.next(nal)) {
            const uint8_t header = au->data[nal.payload];
            const bool vcl = codec == VideoCodec::h264 ? (header & 0x1f) >= 1 && (header & 0x1f) <= 5
                                                       : ((header >> 1) & 0x3f) <= 31;
            if (vcl) {
                pictures.push_back({au->offset + nal.start, au->sync});
                break;
            }
        }
    }
    EXPECT_FALSE(splitter.error()) << splitter.error()->message;
    return pictures;
}

std::vector<Picture> scoutPictures(VideoCodec codec, Bytes stream, unsigned workers = 1,
                                   uint64_t chunkSize = PictureScout::kChunkSize,
                                   uint64_t pieceSize = PictureScout::kPieceSize)
{
    std::vector<Picture> pictures;
    const MemorySource source(stream);
    PictureScout scout(codec, source, workers, chunkSize, pieceSize);
    while (scout.next())
        pictures.push_back({scout.offset(), scout.sync()});
    EXPECT_FALSE(scout.failed());
    return pictures;
}

struct ScoutCase {
    const char* name;
    VideoCodec codec;
    std::vector<std::vector<uint8_t>> nals;  // or a fixture file when empty
    const char* fixture;
    size_t pictures;
};

void PrintTo(const ScoutCase& c, std::ostream* os) { *os << c.name; }

class Scout : public ::testing::TestWithParam<ScoutCase> {};

TEST_P(Scout, SeesThePicturesOfTheSplitter)
{
    const ScoutCase& c = GetParam();
    const std::vector<uint8_t> stream = c.fixture != nullptr ? readFile(fixturePath(c.fixture)) : concat(c.nals);
    const auto expected = splitterPictures(c.codec, stream);
    EXPECT_EQ(expected.size(), c.pictures);
    EXPECT_EQ(scoutPictures(c.codec, stream), expected);
}

// Start codes, headers and the zero of a four-byte start code fall on
// every side of chunk and piece boundaries, scanned by one worker or by
// several.
TEST_P(Scout, SeesTheSamePicturesInChunksAndPieces)
{
    const ScoutCase& c = GetParam();
    const std::vector<uint8_t> stream = c.fixture != nullptr ? readFile(fixturePath(c.fixture)) : concat(c.nals);
    const auto expected = splitterPictures(c.codec, stream);
    struct Cut {
        unsigned workers;
        uint64_t chunk;
        uint64_t piece;
    };
    for (const Cut& cut : {Cut{1, 1, 1}, Cut{3, 1, 1}, Cut{2, 2, 1}, Cut{3, 3, 2}, Cut{4, 7, 3}, Cut{3, 64, 5},
                           Cut{8, 1000, 333}, Cut{2, 4096, 4096}, Cut{0, 65536, 1024}}) {
        // A window of a few bytes starts its threads for every few bytes:
        // fixtures get those cuts from one worker only.
        if (cut.workers != 1 && cut.chunk < 1000 && stream.size() > 4096)
            continue;
        EXPECT_EQ(scoutPictures(c.codec, stream, cut.workers, cut.chunk, cut.piece), expected)
            << cut.workers << " workers, chunk " << cut.chunk << ", piece " << cut.piece;
    }
}

const std::vector<uint8_t> kAvcSps = avcSps({});

INSTANTIATE_TEST_SUITE_P(
    Streams, Scout,
    ::testing::Values(
        ScoutCase{"h264Fixture", VideoCodec::h264, {}, "h264_main.264", 60},
        ScoutCase{"h264BFramesFixture", VideoCodec::h264, {}, "h264_bframes.264", 60},
        ScoutCase{"h265Fixture", VideoCodec::h265, {}, "h265_main.265", 60},
        ScoutCase{"avcSlicesAudAndSei",
                  VideoCodec::h264,
                  {avcAud(), kAvcSps, avcPps(), avcIdr(0, 7), avcIdr(10, 7), avcSei(), avcNonIdr(0, 5),
                   avcNonIdr(10, 5), avcAud(), avcNonIdr(0, 0), kAvcSps, avcPps(), avcIdr(0, 7)},
                  nullptr, 4},
        ScoutCase{"avcEscapedSliceHeader", VideoCodec::h264,
                  {kAvcSps, avcPps(), avcIdr(0, 7), avcNonIdr(65535, 6)}, nullptr, 1},
        ScoutCase{"hevcSlicesAndDependentSegments",
                  VideoCodec::h265,
                  {hevcVps(), hevcSps({}), hevcPps(true, 2),
                   hevcSlice({.type = kIdrWRadl, .extraBits = 2, .extraValue = 1, .sliceType = kI}),
                   hevcSlice({.type = kIdrWRadl, .first = false, .address = 9, .dependent = true,
                              .dependentFlag = true}),
                   hevcSlice({.type = kTrailR, .extraBits = 2, .extraValue = 1, .sliceType = kB}),
                   hevcSlice({.type = kTrailR, .first = false, .address = 4, .dependentFlag = true,
                              .extraBits = 2, .extraValue = 1, .sliceType = kP})},
                  nullptr, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Whatever the bytes, the scout ends without reading past them.
TEST(Scout, EndsOnCutAndRandomBytes)
{
    const std::vector<uint8_t> h264 = readFile(fixturePath("h264_main.264"));
    for (size_t cut : {size_t{0}, size_t{3}, size_t{4}, size_t{5}, size_t{1001}, h264.size() - 1}) {
        const std::vector<uint8_t> part(h264.begin(), h264.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_LE(scoutPictures(VideoCodec::h264, part).size(), 60u) << cut;
        EXPECT_LE(scoutPictures(VideoCodec::h265, part).size(), 60u) << cut;
    }
    const std::vector<uint8_t> tail = {0, 0, 1, 0x65};
    EXPECT_TRUE(scoutPictures(VideoCodec::h264, tail).empty());
    const std::vector<uint8_t> hevcTail = {0, 0, 1, 0x26, 0x01};
    EXPECT_TRUE(scoutPictures(VideoCodec::h265, hevcTail).empty());
}

// A read failure ends the walk: the pictures before it come out in order,
// none from after it, and failed() says the walk did not reach the end.
TEST(Scout, StopsAtAReadFailureWithAPrefix)
{
    const std::vector<uint8_t> h264 = readFile(fixturePath("h264_main.264"));
    const auto all = scoutPictures(VideoCodec::h264, h264);
    ASSERT_EQ(all.size(), 60u);
    for (unsigned workers : {1u, 4u}) {
        const FailingSource source(h264, h264.size() / 2);
        PictureScout scout(VideoCodec::h264, source, workers, 4096, 1024);
        std::vector<Picture> seen;
        while (scout.next())
            seen.push_back({scout.offset(), scout.sync()});
        EXPECT_TRUE(scout.failed());
        ASSERT_LT(seen.size(), all.size());
        EXPECT_GT(seen.size(), 0u);
        EXPECT_TRUE(std::equal(seen.begin(), seen.end(), all.begin())) << workers;
        EXPECT_LT(seen.back().offset, h264.size() / 2);
    }
}

}  // namespace
}  // namespace mp4rec::test
