// Hand-made H.264 and H.265 NAL units for the splitter tests.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "es_test_util.h"

namespace mp4rec::test {

inline std::vector<uint8_t> avcPps() { return BitWriter().ue(0).ue(0).u(0, 2).nal({0x68}); }

// The meaningful fields end with frame_num: first macroblock, slice type, PPS id 0 and 4 bits of
// frame_num, the width avcSps declares. The bytes after it are filler. A different frame_num width
// has to be changed in both builders.
inline std::vector<uint8_t> avcSlice(uint8_t header, uint32_t firstMb, uint32_t sliceType) {
  return BitWriter().ue(firstMb).ue(sliceType).ue(0).u(0, 4).bytes({0xaa, 0x55, 0x12}).nal({header});
}

inline std::vector<uint8_t> avcIdr(uint32_t firstMb, uint32_t type) { return avcSlice(0x65, firstMb, type); }
inline std::vector<uint8_t> avcNonIdr(uint32_t firstMb, uint32_t type) { return avcSlice(0x41, firstMb, type); }
inline std::vector<uint8_t> avcAud() { return BitWriter().u(7, 3).nal({0x09}); }
inline std::vector<uint8_t> avcSei() { return BitWriter().bytes({5, 1, 0x33}).nal({0x06}); }

// The defaults give 320x240, from 20 by 15 units of 16 luma samples. With frameMbsOnly false a
// height unit covers 32 lines, so the same 15 means 480.
struct AvcSpsSpec {
  uint32_t profile = 66;
  uint32_t widthMbs = 20;
  uint32_t heightUnits = 15;
  bool frameMbsOnly = true;
  std::array<uint32_t, 4> crop = {0, 0, 0, 0};  // left, right, top, bottom
  bool scalingLists = false;
  uint32_t pocType = 0;
  int32_t reorder = -1;  // max_num_reorder_frames of a VUI with a bitstream restriction; -1: no VUI
  uint32_t vuiHead = 0;  // of the VUI head: 1 extended SAR, 2 overscan, 4 colour description, 8 chroma location
};

inline std::vector<uint8_t> avcSps(const AvcSpsSpec& s) {
  BitWriter w;
  w.u(s.profile, 8).u(0, 8).u(30, 8).ue(0);
  if (s.profile == 100) {
    w.ue(1).ue(0).ue(0).u(0, 1).u(s.scalingLists, 1);
    if (s.scalingLists) {
      for (unsigned i = 0; i < 8; ++i) {
        const bool present = i == 0 || i == 6 || i == 7;
        w.u(present, 1);
        if (!present) continue;
        if (i == 6) {
          w.se(-8);  // next scale 0: the rest of the list is not coded
          continue;
        }
        // Deltas 2, -1, -1 take the scale from 8 to 10, 9 and back to 8, so it never reaches 0,
        // which would end the list early.
        for (unsigned j = 0; j < (i < 6 ? 16u : 64u); ++j) w.se(j % 3 == 0 ? 2 : -1);
      }
    }
  }
  w.ue(0).ue(s.pocType);
  if (s.pocType == 0) w.ue(2);
  if (s.pocType == 1) {
    w.u(0, 1).se(1).se(-1).ue(3).se(5).se(-7).se(9);
  }
  w.ue(1).u(0, 1).ue(s.widthMbs - 1).ue(s.heightUnits - 1).u(s.frameMbsOnly, 1);
  if (!s.frameMbsOnly) w.u(0, 1);
  w.u(1, 1);
  const bool cropped = s.crop != std::array<uint32_t, 4>{0, 0, 0, 0};
  w.u(cropped, 1);
  if (cropped) {
    for (uint32_t c : s.crop) w.ue(c);
  }
  // A reorder of 0 still writes the VUI; only a negative value leaves it out.
  w.u(s.reorder >= 0, 1);
  if (s.reorder >= 0) {
    w.u(s.vuiHead & 1, 1);
    if (s.vuiHead & 1) w.u(255, 8).u(4, 16).u(3, 16);
    w.u((s.vuiHead >> 1) & 1, 1);
    if (s.vuiHead & 2) w.u(1, 1);
    w.u((s.vuiHead >> 2) & 1, 1);
    if (s.vuiHead & 4) w.u(5, 3).u(0, 1).u(1, 1).u(1, 8).u(1, 8).u(1, 8);
    w.u((s.vuiHead >> 3) & 1, 1);
    if (s.vuiHead & 8) w.ue(1).ue(2);
    // With both HRD flags at 0, no HRD parameters and no low-delay bit follow; setting either
    // means writing those too.
    w.u(0, 4);  // timing, NAL and VCL HRD, pic_struct_present_flag
    w.u(1, 1).u(1, 1).ue(2).ue(1).ue(16).ue(16).ue(static_cast<uint32_t>(s.reorder)).ue(4);
  }
  return w.nal({0x67});
}

// The type sits above the lowest bit of the first byte, and the second byte means layer 0,
// temporal id 0. Type 19 gives 0x26 0x01.
inline std::vector<uint8_t> hevcNal(uint32_t type, const BitWriter& w) {
  return w.nal({static_cast<uint8_t>(type << 1), 0x01});
}

// A VPS with the fields the HEVC configuration record reads: ids and
// flags, one sub-layer, general profile Main at level 3.1, then ordering
// info, one layer set and no timing.
inline std::vector<uint8_t> hevcVps() {
  return hevcNal(32, BitWriter()
                         .u(0x0c01, 16)
                         .u(0xffff, 16)
                         .u(0x01, 8)
                         .u(0x60000000, 32)
                         .u(0x90, 8)
                         .u(0, 40)
                         .u(93, 8)
                         .u(1, 1)
                         .ue(3)
                         .ue(0)
                         .ue(0)
                         .u(0, 6)
                         .ue(0)
                         .u(0, 1)
                         .u(0, 1));
}

struct HevcSpsSpec {
  uint32_t width = 320;
  uint32_t height = 240;
  std::array<uint32_t, 4> window = {0, 0, 0, 0};
  uint32_t minCbLog2Minus3 = 0;
  uint32_t ctbLog2Diff = 3;
  uint32_t maxSubLayersMinus1 = 0;
};

inline std::vector<uint8_t> hevcSps(const HevcSpsSpec& s) {
  BitWriter w;
  w.u(0, 4).u(s.maxSubLayersMinus1, 3).u(1, 1);
  w.u(0x01, 8).u(0x60000000, 32).u(0x90, 8).u(0, 40).u(93, 8);  // general profile, tier, level
  for (uint32_t i = 0; i < s.maxSubLayersMinus1; ++i) w.u(1, 1).u(1, 1);
  // Extra sub-layers pad their flags to 16 bits: two of them give 4 flag bits and 2 * 6 = 12
  // zeros.
  if (s.maxSubLayersMinus1 > 0) w.u(0, 2 * (8 - s.maxSubLayersMinus1));
  for (uint32_t i = 0; i < s.maxSubLayersMinus1; ++i)
    w.u(0x01, 8).u(0x60000000, 32).u(0x90, 8).u(0, 40).u(90, 8);  // 88 bits, then level
  w.ue(0).ue(1).ue(s.width).ue(s.height);
  const bool windowed = s.window != std::array<uint32_t, 4>{0, 0, 0, 0};
  w.u(windowed, 1);
  if (windowed) {
    for (uint32_t v : s.window) w.ue(v);
  }
  // The 4 makes the picture order LSB 8 bits wide. The final 0 says one set of ordering values
  // serves the sub-layers, hence the single triple below.
  w.ue(0).ue(0).ue(4).u(0, 1);
  w.ue(4).ue(0).ue(0);
  w.ue(s.minCbLog2Minus3).ue(s.ctbLog2Diff);
  // Filler stands in place of the remaining fields, so the SPS is meaningful only up to the coding
  // block sizes.
  w.bytes({0x12, 0x34});
  return hevcNal(33, w);
}

// Both arguments must match dependentFlag and extraBits of the slices using this PPS, or a parser
// reads their headers shifted.
inline std::vector<uint8_t> hevcPps(bool dependentSlices, uint32_t extraBits) {
  return hevcNal(34, BitWriter().ue(0).ue(0).u(dependentSlices, 1).u(0, 1).u(extraBits, 3).u(0x5a, 8));
}

// 320x240 in 64x64 blocks is 5 * 4 = 20 blocks, and addresses 0 to 19 need 5 bits. Another picture
// or block size in the SPS may need another addressBits.
struct HevcSliceSpec {
  uint32_t type = 1;
  bool first = true;
  uint32_t address = 0;
  uint32_t addressBits = 5;  // 320x240 in 64x64 blocks
  bool dependent = false;
  bool dependentFlag = false;  // written when the PPS enables dependent segments
  uint32_t extraBits = 0;
  uint32_t extraValue = 0;
  uint32_t sliceType = 1;
};

inline std::vector<uint8_t> hevcSlice(const HevcSliceSpec& s) {
  BitWriter w;
  w.u(s.first, 1);
  if (s.type >= 16 && s.type <= 23) w.u(0, 1);
  w.ue(0);
  if (!s.first) {
    if (s.dependentFlag) w.u(s.dependent, 1);
    w.u(s.address, s.addressBits);
  }
  // A dependent segment takes these fields from the slice segment before it. Setting dependent
  // needs dependentFlag too, or the header lacks the bit that announces it.
  if (!s.dependent) w.u(s.extraValue, s.extraBits).ue(s.sliceType);
  w.bytes({0x99, 0x42});
  return hevcNal(s.type, w);
}

inline constexpr uint32_t kIdrWRadl = 19;
inline constexpr uint32_t kTrailR = 1;
// These are H.265 values; in H.264 0 is P and 1 is B, so they do not suit avcSlice.
inline constexpr uint32_t kB = 0, kP = 1, kI = 2;

}  // namespace mp4rec::test
