// What a recording feeds the component, decided as it goes: media times,
// the cut into segments, where metadata lines attach, and the names of the
// files.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mp4rec/meta_file.h"

namespace mp4rec {

// Time of picture n of a stream at fps frames a second, in milliseconds.
int64_t videoFrameMs(uint64_t n, double fps);
// Time of sample index n at rate samples a second, in milliseconds.
int64_t sampleMs(uint64_t n, uint32_t rate);

// Where the files of a recording end, decided one file ahead of the
// recording by walking the pictures of the stream (a cheap walk, see
// PictureScout): the component needs a file's planned end when the file's
// stream is added, before its first picture.
class SegmentPlanner {
public:
    // Moves to the next picture of the stream and tells whether it is a sync
    // picture; false at the end of the stream.
    using NextPicture = std::function<bool(bool& sync)>;

    // With segmentMs > 0 a new segment starts at the first sync picture at
    // least segmentMs after the start of the current one.
    SegmentPlanner(NextPicture next, double fps, int64_t segmentMs);

    // Walks to the first sync picture: its index, or nothing when the stream
    // has none.
    std::optional<uint64_t> firstSync();
    // The segment starting at the picture where the walk stands (the first
    // sync picture, then each segment's end in turn): the index of the
    // picture that starts the next one, or the number of pictures when it is
    // the last. Walks on to that picture.
    uint64_t segmentEnd();
    bool atEnd() const { return atEnd_; }
    // Pictures walked so far.
    uint64_t pictures() const { return index_ + (atEnd_ ? 0 : 1); }

private:
    NextPicture next_;
    double fps_;
    int64_t segmentMs_;
    uint64_t index_ = 0;  // of the picture the walk stands at
    bool started_ = false;
    bool atEnd_ = false;
};

// The metadata record each picture carries: the lines whose time falls at or
// before it and after the previous picture, each followed by a newline.
// Pictures are taken in order; lines left over after the last one are
// remaining().
class MetaAttacher {
public:
    explicit MetaAttacher(std::vector<MetaLine> lines) : lines_(std::move(lines)) {}

    // Valid until the next call.
    const std::string& take(int64_t pictureMs);
    size_t remaining() const { return lines_.size() - next_; }

private:
    std::vector<MetaLine> lines_;
    size_t next_ = 0;
    std::string record_;
};

// File name of segment index (0-based) for an explicit name: NAME.mp4, or
// NAME_001.mp4 and on when the recording is segmented.
std::string segmentFileName(const std::string& name, size_t index, bool segmented);

// The default explicit name: the video file's name without its directory
// and extension.
std::string defaultName(const std::string& videoPath);

// dir as the component's directory prefix: with a trailing '/'.
std::string dirPrefix(const std::string& dir);

}  // namespace mp4rec
