#include <gtest/gtest.h>

#include "mp4rec/rec_plan.h"

namespace {

using namespace mp4rec;

// Pictures at 10 fps with a sync picture every gop.
std::vector<VideoTiming> pictures(size_t count, size_t gop)
{
    std::vector<VideoTiming> v;
    for (size_t i = 0; i < count; ++i)
        v.push_back({videoFrameMs(i, 10), i % gop == 0});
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

TEST(Plan, OneSegmentTakesEverythingFromTheFirstPicture)
{
    const auto video = pictures(20, 10);
    const std::vector<int64_t> audio = {-40, -20, 0, 20, 40, 1990, 2500};
    const auto segs = planSegments(video, audio, 0, 2000);
    ASSERT_EQ(segs.size(), 1u);
    EXPECT_EQ(segs[0].firstVideo, 0u);
    EXPECT_EQ(segs[0].endVideo, 20u);
    EXPECT_EQ(segs[0].firstAudio, 2u);  // audio before the first picture is dropped
    EXPECT_EQ(segs[0].endAudio, audio.size());
    EXPECT_EQ(segs[0].durationMs, 2000);
}

TEST(Plan, SegmentsCutAtTheFirstSyncPictureAfterTheirLength)
{
    // Sync pictures at 0, 0.7, 1.4, 2.1 and 2.8 s; cuts after every second.
    const auto video = pictures(35, 7);
    std::vector<int64_t> audio;
    for (int64_t t = 0; t < 3500; t += 50)
        audio.push_back(t);
    const auto segs = planSegments(video, audio, 1000, 3500);
    ASSERT_EQ(segs.size(), 3u);
    EXPECT_EQ(segs[0].firstVideo, 0u);
    EXPECT_EQ(segs[0].endVideo, 14u);  // 1.4 s is the first sync picture 1 s after 0
    EXPECT_EQ(segs[1].firstVideo, 14u);
    EXPECT_EQ(segs[1].endVideo, 28u);  // 2.8 s
    EXPECT_EQ(segs[2].firstVideo, 28u);
    EXPECT_EQ(segs[2].endVideo, 35u);
    size_t pictureCount = 0;
    for (const Segment& s : segs) {
        EXPECT_TRUE(video[s.firstVideo].sync);
        pictureCount += s.endVideo - s.firstVideo;
    }
    EXPECT_EQ(pictureCount, video.size());
    EXPECT_EQ(segs[0].durationMs, 1400);
    EXPECT_EQ(segs[1].durationMs, 1400);
    EXPECT_EQ(segs[2].durationMs, 700);
    // Audio splits at the same times, nothing lost or doubled.
    EXPECT_EQ(segs[0].firstAudio, 0u);
    EXPECT_EQ(segs[0].endAudio, 28u);
    EXPECT_EQ(segs[1].firstAudio, 28u);
    EXPECT_EQ(segs[1].endAudio, 56u);
    EXPECT_EQ(segs[2].firstAudio, 56u);
    EXPECT_EQ(segs[2].endAudio, audio.size());
}

TEST(Plan, WithoutLaterSyncPicturesThereIsOneSegment)
{
    const auto video = pictures(50, 1000);
    EXPECT_EQ(planSegments(video, {}, 1000, 5000).size(), 1u);
    EXPECT_TRUE(planSegments({}, {}, 1000, 0).empty());
}

TEST(Plan, InterleavesByTimeWithVideoFirstAtEqualTimes)
{
    const std::vector<VideoTiming> video = {{0, true}, {40, false}, {80, false}};
    const std::vector<int64_t> audio = {0, 21, 40, 64, 85, 106};
    Segment seg{0, 3, 0, 6, 0, 120};
    const auto steps = interleave(seg, video, audio);
    std::string order;
    for (const FeedStep& s : steps)
        order += (s.video ? "v" : "a") + std::to_string(s.index) + " ";
    EXPECT_EQ(order, "v0 a0 a1 v1 a2 a3 v2 a4 a5 ");
    // A segment's part only.
    Segment second{1, 3, 2, 4, 40, 80};
    order.clear();
    for (const FeedStep& s : interleave(second, video, audio))
        order += (s.video ? "v" : "a") + std::to_string(s.index) + " ";
    EXPECT_EQ(order, "v1 a2 a3 v2 ");
}

TEST(Plan, MetadataAttachesToTheFirstPictureAtOrAfterItsTime)
{
    const std::vector<VideoTiming> video = {{0, true}, {100, false}, {200, false}};
    const std::vector<MetaLine> lines = {{0, "a"}, {1, "b"}, {100, "c"}, {150, "d"}, {199, "e"}, {201, "late"}};
    size_t dropped = 0;
    const auto meta = attachMeta(lines, video, dropped);
    ASSERT_EQ(meta.size(), 3u);
    EXPECT_EQ(meta[0], "a\n");
    EXPECT_EQ(meta[1], "b\nc\n");
    EXPECT_EQ(meta[2], "d\ne\n");
    EXPECT_EQ(dropped, 1u);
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
