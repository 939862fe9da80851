// What a recording feeds the component, decided before the first buffer:
// media times, the cut into segments, the arrival order of video and audio
// buffers, where metadata lines attach, and the names of the files.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "mp4rec/meta_file.h"

namespace mp4rec {

struct VideoTiming {
    int64_t ms = 0;
    bool sync = false;
};

// Time of picture n of a stream at fps frames a second, in milliseconds.
int64_t videoFrameMs(uint64_t n, double fps);
// Time of sample index n at rate samples a second, in milliseconds.
int64_t sampleMs(uint64_t n, uint32_t rate);

// One output file: video pictures [firstVideo, endVideo) and audio buffers
// [firstAudio, endAudio). Times are those of the whole input.
struct Segment {
    size_t firstVideo = 0;
    size_t endVideo = 0;
    size_t firstAudio = 0;
    size_t endAudio = 0;
    int64_t startMs = 0;     // time of its first picture
    int64_t durationMs = 0;  // up to the time the picture after its last one would have
};

// video[0] must be a sync picture. With segmentMs > 0 a new segment starts
// at the first sync picture at least segmentMs after the start of the
// current one. Audio before the first picture is dropped; audio belongs to
// the segment during which it starts, and the last one takes the rest.
// endMs is the time after the last picture.
std::vector<Segment> planSegments(std::span<const VideoTiming> video, std::span<const int64_t> audioMs,
                                  int64_t segmentMs, int64_t endMs);

// Arrival order of one segment's buffers: by time, video first at equal
// times (the file opens at the picture, so audio must not come before it).
struct FeedStep {
    bool video = false;
    size_t index = 0;
};
std::vector<FeedStep> interleave(const Segment& segment, std::span<const VideoTiming> video,
                                 std::span<const int64_t> audioMs);

// The metadata record each picture carries: the lines whose time falls at or
// before it and after the previous picture, each followed by a newline.
// Lines after the last picture count in dropped.
std::vector<std::string> attachMeta(std::span<const MetaLine> lines, std::span<const VideoTiming> video,
                                    size_t& dropped);

// File name of segment index (0-based) for an explicit name: NAME.mp4, or
// NAME_001.mp4 and on when the recording is segmented.
std::string segmentFileName(const std::string& name, size_t index, bool segmented);

// The default explicit name: the video file's name without its directory
// and extension.
std::string defaultName(const std::string& videoPath);

// dir as the component's directory prefix: with a trailing '/'.
std::string dirPrefix(const std::string& dir);

}  // namespace mp4rec
