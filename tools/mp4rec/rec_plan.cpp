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

SegmentPlanner::SegmentPlanner(NextPicture next, double fps, int64_t segmentMs)
    : next_(std::move(next)), fps_(fps), segmentMs_(segmentMs)
{
}

std::optional<uint64_t> SegmentPlanner::firstSync()
{
    bool sync = false;
    while (next_(sync)) {
        if (started_)
            ++index_;
        started_ = true;
        if (sync)
            return index_;
    }
    atEnd_ = true;
    if (started_)
        ++index_;
    return std::nullopt;
}

uint64_t SegmentPlanner::segmentEnd()
{
    const int64_t startMs = videoFrameMs(index_, fps_);
    bool sync = false;
    while (!atEnd_ && next_(sync)) {
        ++index_;
        if (segmentMs_ > 0 && sync && videoFrameMs(index_, fps_) - startMs >= segmentMs_)
            return index_;
    }
    if (!atEnd_) {
        atEnd_ = true;
        ++index_;
    }
    return index_;
}

const std::string& MetaAttacher::take(int64_t pictureMs)
{
    record_.clear();
    for (; next_ < lines_.size() && lines_[next_].ms <= pictureMs; ++next_) {
        record_ += lines_[next_].text;
        record_ += '\n';
    }
    return record_;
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
