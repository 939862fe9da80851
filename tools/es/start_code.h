// Annex B start-code search and NAL unit scanning.
#pragma once

#include <cstdint>

#include "es/es_types.h"

namespace mp4rec {

// Position of the first 00 00 01 at or after from, or data.size() if none.
uint64_t findStartCode(Bytes data, uint64_t from);

// One NAL unit of an Annex B stream, as absolute offsets.
struct NalUnit {
    uint64_t start = 0;    // first byte of its start code (with a leading zero_byte)
    uint64_t payload = 0;  // first byte of the NAL unit header
    uint64_t end = 0;      // one past the last byte, trailing zero bytes excluded
};

// Walks the NAL units of a stream one at a time.
class NalScanner {
public:
    explicit NalScanner(Bytes data);

    // False at the end of the stream.
    bool next(NalUnit& nal);
    // Bytes before the first start code that are not zero (garbage at the
    // head of the stream), or data.size() when the stream is clean there.
    uint64_t leadingGarbage() const { return garbage_; }
    Bytes data() const { return data_; }

private:
    Bytes data_;
    uint64_t code_ = 0;  // next 00 00 01 to hand out
    uint64_t garbage_ = 0;
};

}  // namespace mp4rec
