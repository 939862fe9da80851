#include "es/start_code.h"

#include <cstring>

namespace mp4rec {

uint64_t findStartCode(Bytes data, uint64_t from)
{
    const uint8_t* d = data.data();
    const uint64_t n = data.size();
    // Jump from one 0x01 byte to the next and look back for the two zeros;
    // in coded data the 0x01 byte is rare enough that memchr does the work.
    uint64_t i = from + 2;
    while (i < n) {
        const void* hit = std::memchr(d + i, 0x01, n - i);
        if (hit == nullptr)
            return n;
        i = static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - d);
        if (d[i - 1] == 0 && d[i - 2] == 0)
            return i - 2;
        // A start code ending after i needs two zeros after i.
        i += 3;
    }
    return n;
}

NalScanner::NalScanner(Bytes data) : data_(data)
{
    code_ = findStartCode(data_, 0);
    garbage_ = data_.size();
    for (uint64_t i = 0; i < code_; ++i) {
        if (data_[i] != 0) {
            garbage_ = i;
            break;
        }
    }
}

bool NalScanner::next(NalUnit& nal)
{
    const uint64_t n = data_.size();
    if (code_ >= n)
        return false;
    nal.start = (code_ > 0 && data_[code_ - 1] == 0) ? code_ - 1 : code_;
    nal.payload = code_ + 3;
    const uint64_t following = findStartCode(data_, nal.payload);
    uint64_t end = following;
    while (end > nal.payload && data_[end - 1] == 0)
        --end;
    nal.end = end;
    code_ = following;
    return true;
}

}  // namespace mp4rec
