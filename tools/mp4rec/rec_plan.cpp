#include "mp4rec/rec_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace mp4rec {

int64_t videoFrameMs(uint64_t n, double fps)
{
    return static_cast<int64_t>(std::llround(static_cast<double>(n) * 1000.0 / fps));
}

int64_t sampleMs(uint64_t n, uint32_t rate)
{
    if (rate == 0)
        return 0;
    // Rounded, so that 1024-sample AAC frames at 48 kHz alternate 21 and
    // 22 ms instead of drifting.
    return static_cast<int64_t>((static_cast<unsigned __int128>(n) * 1000 + rate / 2) / rate);
}

std::vector<Segment> planSegments(std::span<const VideoTiming> video, std::span<const int64_t> audioMs,
                                  int64_t segmentMs, int64_t endMs)
{
    std::vector<Segment> segments;
    if (video.empty())
        return segments;
    Segment current;
    current.startMs = video[0].ms;
    for (size_t i = 1; i < video.size(); ++i) {
        if (segmentMs > 0 && video[i].sync && video[i].ms - current.startMs >= segmentMs) {
            current.endVideo = i;
            current.durationMs = video[i].ms - current.startMs;
            segments.push_back(current);
            current = Segment{};
            current.firstVideo = i;
            current.startMs = video[i].ms;
        }
    }
    current.endVideo = video.size();
    current.durationMs = std::max<int64_t>(endMs - current.startMs, 0);
    segments.push_back(current);

    // Audio by start time; the first segment drops what came before it.
    size_t a = std::lower_bound(audioMs.begin(), audioMs.end(), segments[0].startMs) - audioMs.begin();
    for (size_t s = 0; s < segments.size(); ++s) {
        segments[s].firstAudio = a;
        if (s + 1 < segments.size()) {
            while (a < audioMs.size() && audioMs[a] < segments[s + 1].startMs)
                ++a;
        } else {
            a = audioMs.size();
        }
        segments[s].endAudio = a;
    }
    return segments;
}

std::vector<FeedStep> interleave(const Segment& segment, std::span<const VideoTiming> video,
                                 std::span<const int64_t> audioMs)
{
    std::vector<FeedStep> steps;
    steps.reserve(segment.endVideo - segment.firstVideo + segment.endAudio - segment.firstAudio);
    size_t v = segment.firstVideo;
    size_t a = segment.firstAudio;
    while (v < segment.endVideo || a < segment.endAudio) {
        const bool takeVideo = a >= segment.endAudio || (v < segment.endVideo && video[v].ms <= audioMs[a]);
        steps.push_back(takeVideo ? FeedStep{true, v++} : FeedStep{false, a++});
    }
    return steps;
}

std::vector<std::string> attachMeta(std::span<const MetaLine> lines, std::span<const VideoTiming> video,
                                    size_t& dropped)
{
    std::vector<std::string> attached(video.size());
    dropped = 0;
    size_t v = 0;
    for (const MetaLine& line : lines) {
        while (v < video.size() && video[v].ms < line.ms)
            ++v;
        if (v == video.size()) {
            ++dropped;
            continue;
        }
        attached[v] += line.text;
        attached[v] += '\n';
    }
    return attached;
}

std::string segmentFileName(const std::string& name, size_t index, bool segmented)
{
    if (!segmented)
        return name + ".mp4";
    char number[24];
    std::snprintf(number, sizeof(number), "_%03zu", index + 1);
    return name + number + ".mp4";
}

std::string defaultName(const std::string& videoPath)
{
    std::string base = videoPath.substr(videoPath.find_last_of('/') + 1);
    const size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        base.resize(dot);
    // Leave nothing that would read as the side-location separator.
    std::replace(base.begin(), base.end(), '!', '_');
    return base.empty() ? std::string("recording") : base;
}

std::string dirPrefix(const std::string& dir)
{
    if (dir.empty())
        return "./";
    return dir.back() == '/' ? dir : dir + "/";
}

}  // namespace mp4rec
