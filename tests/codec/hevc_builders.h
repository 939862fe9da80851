// Builders of HEVC parameter sets with chosen field values.
#ifndef MP4MUX_TESTS_CODEC_HEVC_BUILDERS_H
#define MP4MUX_TESTS_CODEC_HEVC_BUILDERS_H

#include <cstdint>
#include <vector>

#include "codec_test_util.h"

namespace codec_test {

struct Ptl {
  uint32_t space = 0;
  uint32_t tier = 0;
  uint32_t profile = 1;
  uint32_t compat = 0x60000000;
  uint64_t constraint = 0x900000000000ull;
  uint32_t level = 93;
  std::vector<bool> subProfilePresent;  // one per sub-layer below the maximum
  std::vector<bool> subLevelPresent;
};

struct StRps {
  bool interPred = false;
  uint32_t negative = 1;
  uint32_t positive = 0;
  std::vector<bool> usedByCurr;  // interPred: one per entry of the previous set plus one; unused entries are dropped
};

struct Hrd {
  bool nal = true;
  bool vcl = false;
  bool subPic = false;
  uint32_t cpbCntMinus1 = 0;
};

struct Vui {
  bool aspectExtended = false;
  bool videoSignal = true;
  bool timing = false;
  bool hrdPresent = false;
  Hrd hrd;
  bool restriction = false;
  uint32_t minSpatial = 0;
};

struct SpsFields {
  uint32_t maxSubLayersMinus1 = 0;
  uint32_t temporalIdNesting = 1;
  Ptl ptl;
  uint32_t chroma = 1;
  uint32_t width = 320;
  uint32_t height = 240;
  bool conformanceWindow = false;
  uint32_t bitDepthLuma = 0;
  uint32_t bitDepthChroma = 0;
  uint32_t log2MaxPocLsbMinus4 = 4;
  bool scalingList = false;
  bool pcm = false;
  std::vector<StRps> rps = {StRps{}};
  bool longTerm = false;
  uint32_t numLongTerm = 0;
  bool vuiPresent = false;
  Vui vui;
};

struct PpsFields {
  bool cuQpDelta = true;
  bool tiles = false;
  bool wavefront = false;
};

Bytes vpsRbsp(uint32_t maxSubLayersMinus1, const Ptl& ptl);
Bytes spsRbsp(const SpsFields& f);
Bytes ppsRbsp(const PpsFields& f);

// Annex B data holding VPS, SPS and PPS in this order.
Bytes hevcStream(const Bytes& vps, const Bytes& sps, const Bytes& pps, bool fourByteStartCodes = true);

}  // namespace codec_test

#endif
