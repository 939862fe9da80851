#include <gtest/gtest.h>

#include "mp4rec/rec_plan.h"

namespace {

using namespace mp4rec;

// A walk over pictures given by their sync flags, as the scout makes it.
SegmentPlanner::NextPicture walk(std::vector<bool> sync)
{
    return [sync = std::move(sync), i = size_t{0}](bool& isSync) mutable {
        if (i == sync.size())
            return false;
        isSync = sync[i++];
        return true;
    };
}

// count pictures with a sync picture every gop, from picture `first` on.
std::vector<bool> gops(size_t count, size_t gop, size_t first = 0)
{
    std::vector<bool> v(count, false);
    for (size_t i = first; i < count; i += gop)
        v[i] = true;
    return v;
}

TEST(Plan, MediaTimes)
{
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

TEST(Plan, OneSegmentRunsToTheEndOfTheStream)
{
    SegmentPlanner planner(walk(gops(20, 10)), 10, 0);
    EXPECT_EQ(planner.firstSync(), 0u);
    EXPECT_EQ(planner.segmentEnd(), 20u);
    EXPECT_TRUE(planner.atEnd());
    EXPECT_EQ(planner.pictures(), 20u);
}

TEST(Plan, SegmentsCutAtTheFirstSyncPictureAfterTheirLength)
{
    // 10 fps, sync pictures at 0.3, 1.0, 1.7, 2.4 and 3.1 s (the first three
    // pictures come before any sync picture); cuts after every second.
    SegmentPlanner planner(walk(gops(35, 7, 3)), 10, 1000);
    EXPECT_EQ(planner.firstSync(), 3u);
    EXPECT_EQ(planner.segmentEnd(), 17u);  // 1.7 s is the first sync picture 1 s after 0.3 s
    EXPECT_FALSE(planner.atEnd());
    EXPECT_EQ(planner.segmentEnd(), 31u);  // 3.1 s
    EXPECT_FALSE(planner.atEnd());
    EXPECT_EQ(planner.segmentEnd(), 35u);
    EXPECT_TRUE(planner.atEnd());
}

TEST(Plan, StreamsWithoutSyncPicturesOrWithoutLaterOnes)
{
    SegmentPlanner none(walk(gops(5, 100, 100)), 30, 1000);
    EXPECT_FALSE(none.firstSync());
    EXPECT_TRUE(none.atEnd());
    SegmentPlanner empty(walk({}), 30, 1000);
    EXPECT_FALSE(empty.firstSync());
    SegmentPlanner one(walk(gops(50, 1000)), 10, 1000);
    EXPECT_EQ(one.firstSync(), 0u);
    EXPECT_EQ(one.segmentEnd(), 50u);
    EXPECT_TRUE(one.atEnd());
    // A last segment of a single picture.
    SegmentPlanner tail(walk({true, false, true}), 1, 1000);
    EXPECT_EQ(tail.firstSync(), 0u);
    EXPECT_EQ(tail.segmentEnd(), 2u);
    EXPECT_EQ(tail.segmentEnd(), 3u);
    EXPECT_TRUE(tail.atEnd());
}

TEST(Plan, MetadataAttachesToTheFirstPictureAtOrAfterItsTime)
{
    MetaAttacher meta({{0, "a"}, {1, "b"}, {100, "c"}, {150, "d"}, {199, "e"}, {201, "late"}});
    EXPECT_EQ(meta.take(0), "a\n");
    EXPECT_EQ(meta.take(100), "b\nc\n");
    EXPECT_EQ(meta.take(200), "d\ne\n");
    EXPECT_EQ(meta.take(200), "");
    EXPECT_EQ(meta.remaining(), 1u);
    MetaAttacher none({});
    EXPECT_EQ(none.take(0), "");
    EXPECT_EQ(none.remaining(), 0u);
}

TEST(Plan, Naming)
{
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
