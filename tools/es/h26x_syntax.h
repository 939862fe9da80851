// The few H.264 and H.265 syntax elements the splitter needs: picture size
// from the SPS, the PPS fields that position slice_type, and the head of a
// slice header. Each parser takes a whole NAL unit (header included,
// emulation prevention still in place) and returns nullptr on success or
// a static message naming what was wrong.
#pragma once

#include <array>
#include <cstdint>

#include "es/es_types.h"

namespace mp4rec {

// Larger than any picture side allowed by the highest levels of either codec.
inline constexpr uint64_t kMaxPictureSide = 16888;

struct AvcSps {
    uint32_t id = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

struct AvcSlice {
    uint32_t firstMb = 0;
    uint32_t sliceType = 0;
};

struct HevcSps {
    bool valid = false;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t sliceAddressBits = 0;  // length of slice_segment_address
};

struct HevcPps {
    bool valid = false;
    uint32_t spsId = 0;
    bool dependentSliceSegments = false;
    uint32_t extraSliceHeaderBits = 0;
};

using HevcSpsTable = std::array<HevcSps, 16>;
using HevcPpsTable = std::array<HevcPps, 64>;

struct HevcSlice {
    bool firstInPicture = false;
    bool hasType = false;  // false for dependent segments and reserved types
    uint32_t sliceType = 0;
};

inline bool isAvcBSlice(uint32_t sliceType) { return sliceType % 5 == 1; }
inline constexpr uint32_t kHevcBSlice = 0;

const char* parseAvcSps(Bytes nal, AvcSps& sps);
const char* parseAvcSlice(Bytes nal, AvcSlice& slice);
// Fill the table slot of the id the parameter set carries; id tells which.
const char* parseHevcSps(Bytes nal, HevcSpsTable& table, uint32_t& id);
const char* parseHevcPps(Bytes nal, HevcPpsTable& table);
const char* parseHevcSlice(Bytes nal, const HevcSpsTable& spsTable, const HevcPpsTable& ppsTable,
                           HevcSlice& slice);

}  // namespace mp4rec
