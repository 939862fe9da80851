// Walks the pictures of an H.264 or H.265 Annex B stream far more cheaply
// than the splitter: only NAL unit headers and the first bit of each slice
// header are read. The recorder runs it ahead of the splitter to learn
// where a file will end before the file's first picture goes out.
#pragma once

#include <cstdint>

#include "es/annexb_splitter.h"
#include "es/start_code.h"

namespace mp4rec {

class PictureScout {
public:
    PictureScout(VideoCodec codec, Bytes data);

    // Moves to the next picture (the next slice that is the first of its
    // picture); false at the end of the stream.
    bool next();
    bool sync() const { return sync_; }
    // Where the first slice of the current picture starts.
    uint64_t offset() const { return offset_; }

private:
    VideoCodec codec_;
    Bytes data_;
    uint64_t code_ = 0;  // next 00 00 01 to look at
    uint64_t offset_ = 0;
    bool sync_ = false;
};

}  // namespace mp4rec
