#include <gtest/gtest.h>

#include "mp4rec/rec_plan.h"

namespace {

using namespace mp4rec;

// count pictures with a sync picture every gop, from picture `first` on.
std::vector<bool> gops(size_t count, size_t gop, size_t first = 0) {
  std::vector<bool> v(count, false);
  for (size_t i = first; i < count; i += gop) v[i] = true;
  return v;
}

TEST(Plan, MediaTimes) {
  EXPECT_EQ(videoFrameMs(0, 30), 0);
  EXPECT_EQ(videoFrameMs(1, 30), 33);
  EXPECT_EQ(videoFrameMs(2, 30), 67);
  EXPECT_EQ(videoFrameMs(30, 30), 1000);
  EXPECT_EQ(videoFrameMs(1001, 29.97), 33400);
  EXPECT_EQ(sampleMs(1024, 48000), 21);
  EXPECT_EQ(sampleMs(2048, 48000), 43);
  EXPECT_EQ(sampleMs(48000, 48000), 1000);
  EXPECT_EQ(sampleMs(uint64_t{1} << 40, 8000), 137438953472);
  EXPECT_EQ(sampleMs(5, 0), 0);
}

// The pictures that start a segment, as the recorder cuts a stream whose
// pictures have the given kinds, from its first sync picture on.
std::vector<size_t> cuts(const std::vector<PictureKind>& kinds, double fps, int64_t segmentMs) {
  std::vector<AccessUnit> units(kinds.size());
  for (size_t i = 0; i < kinds.size(); ++i) {
    units[i].kind = kinds[i];
    units[i].sync = kinds[i] != PictureKind::other && kinds[i] != PictureKind::rasl;
  }
  std::vector<size_t> starts;
  int64_t startMs = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    const int64_t ms = videoFrameMs(i, fps);
    const AccessUnit* after = i + 1 < units.size() ? &units[i + 1] : nullptr;
    if (starts.empty() ? units[i].sync : startsSegment(units[i], after, ms - startMs, segmentMs).cut) {
      starts.push_back(i);
      startMs = ms;
    }
  }
  return starts;
}

// Sync pictures as IDR pictures.
std::vector<size_t> cuts(const std::vector<bool>& sync, double fps, int64_t segmentMs) {
  std::vector<PictureKind> kinds;
  for (bool s : sync) kinds.push_back(s ? PictureKind::idr : PictureKind::other);
  return cuts(kinds, fps, segmentMs);
}

TEST(Plan, SegmentsStartAtTheFirstSyncPictureAfterTheirLength) {
  struct Case {
    std::vector<bool> sync;
    double fps;
    int64_t segmentMs;
    std::vector<size_t> starts;
  };
  const Case cases[] = {
      // No segments: one file.
      {gops(20, 10), 10, 0, {0}},
      // 10 fps, sync pictures at 0.3, 1.0, 1.7, 2.4 and 3.1 s; 1.7 s is the
      // first sync picture 1 s after 0.3 s.
      {gops(35, 7, 3), 10, 1000, {3, 17, 31}},
      // No later sync picture: the segment runs on.
      {gops(50, 1000), 10, 1000, {0}},
      // A last segment of a single picture.
      {{true, false, true}, 1, 1000, {0, 2}},
      // Exactly the length away is far enough.
      {gops(40, 10), 10, 1000, {0, 10, 20, 30}},
      {{}, 30, 1000, {}},
  };
  for (const Case& test : cases)
    EXPECT_EQ(cuts(test.sync, test.fps, test.segmentMs), test.starts) << test.sync.size() << " pictures";
}

// Lines handed out one at a time, as the reader gives them.
MetaAttacher::NextLine lines(std::vector<MetaLine> all) {
  return [all = std::move(all), i = size_t{0}]() mutable -> std::optional<MetaLine> {
    if (i == all.size()) return std::nullopt;
    return all[i++];
  };
}

TEST(Plan, MetadataAttachesToTheFirstPictureAtOrAfterItsTime) {
  MetaAttacher meta(lines({{0, "a"}, {1, "b"}, {100, "c"}, {150, "d"}, {199, "e"}, {201, "late"}}), 0);
  EXPECT_EQ(meta.take(0, 0), "0\ta\n");
  EXPECT_EQ(meta.take(100, 0), "1\tb\n100\tc\n");
  EXPECT_EQ(meta.take(200, 0), "150\td\n199\te\n");
  EXPECT_EQ(meta.take(200, 0), "");
  EXPECT_EQ(meta.remaining(), 1u);
  MetaAttacher none(lines({}), 0);
  EXPECT_EQ(none.take(0, 0), "");
  EXPECT_EQ(none.remaining(), 0u);
}

TEST(Plan, MetadataTimesCountFromTheFirstPictureOfEachFile) {
  // The first picture lies at 500 ms of media time; the second file starts
  // at 2500 ms. A line out of order goes with the next picture, keeping
  // its own time; one before its file's start counts as 0.
  MetaAttacher meta(lines({{0, "first"}, {1990, "end of one"}, {2000, "start of two"}, {1000, "late"}, {2100, "x"}}),
                    500);
  EXPECT_EQ(meta.take(500, 500), "0\tfirst\n");
  EXPECT_EQ(meta.take(2490, 500), "1990\tend of one\n");
  EXPECT_EQ(meta.take(2500, 2500), "0\tstart of two\n0\tlate\n");
  EXPECT_EQ(meta.take(2600, 2500), "100\tx\n");
}

TEST(Plan, Naming) {
  EXPECT_EQ(segmentFileName("trip", 0, false), "trip.mp4");
  EXPECT_EQ(segmentFileName("trip", 0, true), "trip_001.mp4");
  EXPECT_EQ(segmentFileName("trip", 11, true), "trip_012.mp4");
  EXPECT_EQ(segmentFileName("trip", 1233, true), "trip_1234.mp4");
  EXPECT_EQ(defaultName("/data/in/cam1.h264"), "cam1");
  EXPECT_EQ(defaultName("clip"), "clip");
  EXPECT_EQ(defaultName("dir/.hidden"), ".hidden");
  EXPECT_EQ(defaultName("dir/"), "recording");
  EXPECT_EQ(defaultName("a!b.264"), "a_b");
  EXPECT_EQ(dirPrefix("out"), "out/");
  EXPECT_EQ(dirPrefix("out/"), "out/");
  EXPECT_EQ(dirPrefix(""), "./");
}

}  // namespace

namespace {

using K = PictureKind;

struct CutCase {
  const char* name;
  K current;
  std::optional<K> next;
  int64_t elapsedMs;
  bool cut;
  bool leadingLost;
};

class CutRule : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutRule, DecidesFromThePictureAndTheOneAfterIt) {
  const CutCase& c = GetParam();
  const CutChoice choice = cutAt(c.current, c.next, c.elapsedMs, 1000);
  EXPECT_EQ(choice.cut, c.cut);
  EXPECT_EQ(choice.leadingLost, c.leadingLost);
}

INSTANTIATE_TEST_SUITE_P(Cases, CutRule,
                         ::testing::Values(CutCase{"IdrBeforeTheSegmentLength", K::idr, K::other, 999, false, false},
                                           CutCase{"IdrAtTheSegmentLength", K::idr, K::other, 1000, true, false},
                                           CutCase{"Bla", K::bla, K::rasl, 1500, true, false},
                                           CutCase{"CraWithoutLeadingPictures", K::cra, K::other, 1000, true, false},
                                           CutCase{"CraAtTheEndOfTheStream", K::cra, std::nullopt, 1000, true, false},
                                           CutCase{"CraWithRaslWaits", K::cra, K::rasl, 1999, false, false},
                                           CutCase{"CraWithRaslAtTwiceTheLength", K::cra, K::rasl, 2000, true, true},
                                           CutCase{"OtherPictureNever", K::other, K::idr, 5000, false, false},
                                           CutCase{"RaslNever", K::rasl, K::other, 5000, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CutRule, NoSegmentsNoCut) { EXPECT_FALSE(cutAt(K::idr, K::other, 100000, 0).cut); }

// 1 picture a second: IDR 0, CRA with RASL at 2, CRA without at 5, CRA with
// RASL at 9 and no clean picture after it; 2-second segments.
TEST(Plan, OpenGopCutsAtCleanPicturesAndElseAtACraPastTwiceTheLength) {
  std::vector<K> kinds(14, K::other);
  kinds[0] = K::idr;
  kinds[2] = K::cra, kinds[3] = K::rasl;
  kinds[5] = K::cra;
  kinds[9] = K::cra, kinds[10] = K::rasl, kinds[11] = K::rasl;
  EXPECT_EQ(cuts(kinds, 1, 2000), (std::vector<size_t>{0, 5, 9}));
}

}  // namespace
