#include "es/picture_scout.h"

namespace mp4rec {

namespace {

constexpr uint64_t kStartCodeSize = 3;
constexpr uint8_t kFirstBit = 0x80;

// The slice types whose header starts with first_mb_in_slice, and IDR.
constexpr uint32_t kAvcSliceNonIdr = 1;
constexpr uint32_t kAvcSlicePartitionA = 2;
constexpr uint32_t kAvcSliceIdr = 5;
constexpr uint32_t kHevcLastVcl = 31;
constexpr uint32_t kHevcIrapFirst = 16;
constexpr uint32_t kHevcIrapLast = 23;

}  // namespace

PictureScout::PictureScout(VideoCodec codec, Bytes data) : codec_(codec), data_(data)
{
    code_ = findStartCode(data_, 0);
}

bool PictureScout::next()
{
    const uint8_t* d = data_.data();
    const uint64_t n = data_.size();
    while (code_ < n) {
        const uint64_t code = code_;
        const uint64_t p = code + kStartCodeSize;
        code_ = findStartCode(data_, p);
        if (codec_ == VideoCodec::h264) {
            if (p + 1 >= n)
                continue;
            const uint32_t type = d[p] & 0x1f;
            const bool slice = type == kAvcSliceNonIdr || type == kAvcSlicePartitionA || type == kAvcSliceIdr;
            // first_mb_in_slice is ue(v): 0 is the single bit 1.
            if (!slice || (d[p + 1] & kFirstBit) == 0)
                continue;
            sync_ = type == kAvcSliceIdr;
        } else {
            if (p + 2 >= n)
                continue;
            const uint32_t type = (d[p] >> 1) & 0x3f;
            const uint32_t layer = ((d[p] & 1u) << 5) | (d[p + 1] >> 3);
            // first_slice_segment_in_pic_flag
            if (layer != 0 || type > kHevcLastVcl || (d[p + 2] & kFirstBit) == 0)
                continue;
            sync_ = type >= kHevcIrapFirst && type <= kHevcIrapLast;
        }
        offset_ = code > 0 && d[code - 1] == 0 ? code - 1 : code;
        return true;
    }
    return false;
}

}  // namespace mp4rec
