// The few H.264 and H.265 syntax elements the splitter needs: picture size
// from the SPS, the PPS fields that position slice_type, and the head of a
// slice header. Each parser takes a whole NAL unit (header included,
// emulation prevention still in place) and returns nullptr on success or
// a static message naming what was wrong.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "es/es_types.h"

namespace mp4rec {

// Larger than any picture side allowed by the highest levels of either codec.
inline constexpr uint64_t kMaxPictureSide = 16888;

// What a sample description announces of a stream: a change of any of it
// needs a file of its own.
struct VideoFormat {
  uint32_t profile = 0;  // profile_idc; for H.265 also profile space and tier above it
  uint32_t chroma = 1;   // chroma_format_idc
  uint32_t bitDepthLuma = 8;
  uint32_t bitDepthChroma = 8;
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const VideoFormat&) const = default;
};
// Reorder window an SPS declares: pictures that may precede one in decoding
// order and follow it in output order; -1 when it says nothing.
inline constexpr int32_t kReorderUnknown = -1;

struct AvcSps {
  bool valid = false;
  uint32_t id = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  VideoFormat format;
  bool separatePlanes = false;
  // What the picture order count of a slice is computed from.
  uint32_t log2MaxFrameNum = 4;
  uint32_t pocType = 0;
  uint32_t log2MaxPocLsb = 4;
  bool deltaPicOrderAlwaysZero = false;
  int32_t offsetForNonRefPic = 0;
  int32_t offsetForTopToBottomField = 0;
  std::vector<int32_t> offsetForRefFrame;
  bool frameMbsOnly = true;
  int32_t maxNumReorderFrames = kReorderUnknown;  // from the VUI bitstream restriction
};

struct AvcPps {
  bool valid = false;
  uint32_t spsId = 0;
  bool bottomFieldPicOrderInFramePresent = false;
};

using AvcSpsTable = std::array<AvcSps, 32>;
using AvcPpsTable = std::array<AvcPps, 256>;

struct AvcSlice {
  uint32_t firstMb = 0;
  uint32_t sliceType = 0;
};

// The slice header fields the picture order count needs.
struct AvcSliceOrder {
  uint32_t spsId = 0;
  uint32_t frameNum = 0;
  bool field = false;
  bool bottomField = false;
  uint32_t pocLsb = 0;
  int32_t deltaPocBottom = 0;
  int32_t deltaPoc[2] = {0, 0};
};

struct HevcSps {
  bool valid = false;
  uint32_t width = 0;
  uint32_t height = 0;
  VideoFormat format;
  uint32_t sliceAddressBits = 0;  // length of slice_segment_address
  bool separatePlanes = false;
  uint32_t log2MaxPocLsb = 4;
  int32_t maxNumReorderPics = kReorderUnknown;  // of the highest sub-layer
};

struct HevcPps {
  bool valid = false;
  uint32_t spsId = 0;
  bool dependentSliceSegments = false;
  uint32_t extraSliceHeaderBits = 0;
  bool outputFlagPresent = false;
};

using HevcSpsTable = std::array<HevcSps, 16>;
using HevcPpsTable = std::array<HevcPps, 64>;

struct HevcSlice {
  bool firstInPicture = false;
  bool hasType = false;  // false for dependent segments and reserved types
  uint32_t sliceType = 0;
  uint32_t spsId = 0;
  bool hasPocLsb = false;  // false for IDR pictures and dependent segments
  uint32_t pocLsb = 0;
  uint32_t log2MaxPocLsb = 4;
};

inline bool isAvcBSlice(uint32_t sliceType) { return sliceType % 5 == 1; }
inline constexpr uint32_t kHevcBSlice = 0;

// The kind of a picture from the nal_unit_type of its first slice.
PictureKind avcPictureKind(uint32_t nalType);
PictureKind hevcPictureKind(uint32_t nalType);

const char* parseAvcSps(Bytes nal, AvcSps& sps);
const char* parseAvcPps(Bytes nal, AvcPpsTable& table);
const char* parseAvcSlice(Bytes nal, AvcSlice& slice);
// The VPS fields the HEVC configuration record is built from, up to the
// end of its profile_tier_level: nullptr when they are all there.
const char* parseHevcVps(Bytes nal);
// The picture-order fields of a slice header, with the parameter sets it
// refers to.
const char* parseAvcSliceOrder(Bytes nal, const AvcSpsTable& spsTable, const AvcPpsTable& ppsTable,
                               AvcSliceOrder& order);
// Fill the table slot of the id the parameter set carries; id tells which.
const char* parseHevcSps(Bytes nal, HevcSpsTable& table, uint32_t& id);
const char* parseHevcPps(Bytes nal, HevcPpsTable& table);
const char* parseHevcSlice(Bytes nal, const HevcSpsTable& spsTable, const HevcPpsTable& ppsTable, HevcSlice& slice);

}  // namespace mp4rec
