/*
 * Serialises HEVC parameter sets bit by bit, so that tests can hand a parser streams whose field
 * values they chose. The VPS, SPS and PPS builders each own one BitWriter and append fields in
 * bitstream order, while the helpers continue in the writer passed to them, so moving a call
 * shifts the bits after it. A presence flag from the field structs is written first and then
 * decides whether its dependent fields follow. Values are not range-checked here, which lets a
 * test encode counts beyond the legal limits. hevcStream finally wraps the finished payloads as
 * units.
 */
#include "hevc_builders.h"

namespace codec_test {

namespace {

void writePtl(BitWriter& w, uint32_t maxSubLayersMinus1, const Ptl& p) {
  w.u(2, p.space).u(1, p.tier).u(5, p.profile).u(32, p.compat).u(48, p.constraint).u(8, p.level);
  if (maxSubLayersMinus1 == 0) {
    return;
  }
  // A vector shorter than the sub-layer count reads as false, so a default Ptl works with more
  // than one sub-layer.
  auto flag = [](const std::vector<bool>& v, uint32_t i) { return i < v.size() && v[i]; };
  for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
    w.u(1, flag(p.subProfilePresent, i)).u(1, flag(p.subLevelPresent, i));
  }
  // With sub-layers present the flag pairs are filled up to eight, so two sub-layers give 2 + 6
  // pairs, 16 bits. Without any, the early return leaves this padding out as well.
  for (uint32_t i = maxSubLayersMinus1; i < 8; ++i) {
    w.u(2, 0);
  }
  for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
    if (flag(p.subProfilePresent, i)) {
      // profile space, tier, idc, compatibility, constraint flags: 88 bits
      w.u(8, p.profile).u(32, p.compat).u(48, p.constraint);
    }
    if (flag(p.subLevelPresent, i)) {
      w.u(8, p.level);
    }
  }
}

void writeRps(BitWriter& w, const std::vector<StRps>& sets) {
  w.ue(static_cast<uint32_t>(sets.size()));
  for (size_t i = 0; i < sets.size(); ++i) {
    const StRps& s = sets[i];
    // The first set has no earlier set to predict from and thus carries no prediction flag, so its
    // interPred has to be false.
    if (i > 0) {
      w.u(1, s.interPred);
    }
    if (s.interPred) {
      w.u(1, 0).ue(0);  // delta_rps_sign, abs_delta_rps_minus1
      for (bool used : s.usedByCurr) {
        w.u(1, used);
        if (!used) {
          w.u(1, 0);  // use_delta_flag
        }
      }
      continue;
    }
    w.ue(s.negative).ue(s.positive);
    for (uint32_t j = 0; j < s.negative + s.positive; ++j) {
      w.ue(j).u(1, 1);
    }
  }
}

void writeSubLayerHrd(BitWriter& w, const Hrd& h) {
  for (uint32_t i = 0; i <= h.cpbCntMinus1; ++i) {
    w.ue(1000).ue(2000);
    if (h.subPic) {
      w.ue(10).ue(20);
    }
    w.u(1, 0);
  }
}

void writeHrd(BitWriter& w, uint32_t maxSubLayersMinus1, const Hrd& h) {
  w.u(1, h.nal).u(1, h.vcl);
  if (h.nal || h.vcl) {
    w.u(1, h.subPic);
    if (h.subPic) {
      w.u(19, 0x12345);
    }
    w.u(8, 0x34);
    if (h.subPic) {
      w.u(4, 2);
    }
    w.u(15, 0x5555);
  }
  // With these three flags at zero no duration code is due and the CPB count follows directly.
  for (uint32_t i = 0; i <= maxSubLayersMinus1; ++i) {
    w.u(1, 0).u(1, 0);  // fixed_pic_rate_general_flag, fixed_pic_rate_within_cvs_flag
    w.u(1, 0);          // low_delay_hrd_flag
    w.ue(h.cpbCntMinus1);
    if (h.nal) {
      writeSubLayerHrd(w, h);
    }
    if (h.vcl) {
      writeSubLayerHrd(w, h);
    }
  }
}

void writeVui(BitWriter& w, uint32_t maxSubLayersMinus1, const Vui& v) {
  w.u(1, 1);  // aspect_ratio_info_present_flag
  if (v.aspectExtended) {
    w.u(8, 255).u(16, 4).u(16, 3);
  } else {
    w.u(8, 1);
  }
  w.u(1, 0);  // overscan_info_present_flag
  w.u(1, v.videoSignal);
  if (v.videoSignal) {
    w.u(3, 5).u(1, 0).u(1, 1).u(8, 1).u(8, 1).u(8, 1);
  }
  w.u(1, 1).ue(0).ue(0);  // chroma_loc_info
  w.u(3, 0);
  w.u(1, 1).ue(0).ue(2).ue(0).ue(2);  // default display window
  w.u(1, v.timing);
  if (v.timing) {
    w.u(32, 1).u(32, 30).u(1, 1).ue(0);
    // The HRD sits inside the timing block, so hrdPresent has no effect while timing is false.
    w.u(1, v.hrdPresent);
    if (v.hrdPresent) {
      writeHrd(w, maxSubLayersMinus1, v.hrd);
    }
  }
  w.u(1, v.restriction);
  if (v.restriction) {
    w.u(3, 0b010).ue(v.minSpatial).ue(2).ue(1).ue(15).ue(15);
  }
}

void writeScalingList(BitWriter& w) {
  for (uint32_t sizeId = 0; sizeId < 4; ++sizeId) {
    // The count is 16 for size 0 and 64 for size 1; sizes 2 and 3 would give 256 and 1024 and are
    // capped at 64.
    const uint32_t coefNum = std::min(64u, 1u << (4 + 2 * sizeId));
    for (uint32_t matrixId = 0; matrixId < (sizeId == 3 ? 2u : 6u); ++matrixId) {
      const bool explicitList = matrixId % 2 == 0;
      w.u(1, explicitList);
      if (!explicitList) {
        w.ue(1);
        continue;
      }
      if (sizeId > 1) {
        w.se(8);
      }
      for (uint32_t i = 0; i < coefNum; ++i) {
        w.se(i % 3 == 0 ? 1 : -1);
      }
    }
  }
}

}  // namespace

Bytes vpsRbsp(uint32_t maxSubLayersMinus1, const Ptl& ptl) {
  BitWriter w;
  // These fields fill 4 + 1 + 1 + 6 + 3 + 1 + 16 = 32 bits, so the profile data starts at payload
  // byte 4.
  w.u(4, 0).u(1, 1).u(1, 1).u(6, 0).u(3, maxSubLayersMinus1).u(1, 1).u(16, 0xFFFF);
  writePtl(w, maxSubLayersMinus1, ptl);
  w.u(1, 1);  // vps_sub_layer_ordering_info_present_flag
  for (uint32_t i = 0; i <= maxSubLayersMinus1; ++i) {
    w.ue(4).ue(0).ue(0);
  }
  w.u(6, 0).ue(0).u(1, 0).u(1, 0);
  return w.rbsp();
}

Bytes spsRbsp(const SpsFields& f) {
  BitWriter w;
  w.u(4, 0).u(3, f.maxSubLayersMinus1).u(1, f.temporalIdNesting);
  writePtl(w, f.maxSubLayersMinus1, f.ptl);
  w.ue(0).ue(f.chroma);
  if (f.chroma == 3) {
    w.u(1, 0);
  }
  w.ue(f.width).ue(f.height);
  w.u(1, f.conformanceWindow);
  if (f.conformanceWindow) {
    w.ue(0).ue(4).ue(0).ue(8);
  }
  w.ue(f.bitDepthLuma).ue(f.bitDepthChroma).ue(f.log2MaxPocLsbMinus4);
  w.u(1, 1);
  for (uint32_t i = 0; i <= f.maxSubLayersMinus1; ++i) {
    w.ue(4).ue(0).ue(0);
  }
  w.ue(0).ue(2).ue(0).ue(3).ue(1).ue(1);
  w.u(1, f.scalingList);
  if (f.scalingList) {
    w.u(1, 1);
    writeScalingList(w);
  }
  w.u(1, 1).u(1, 1);  // amp, sao
  w.u(1, f.pcm);
  if (f.pcm) {
    w.u(4, 7).u(4, 7).ue(0).ue(1).u(1, 1);
  }
  writeRps(w, f.rps);
  w.u(1, f.longTerm);
  if (f.longTerm) {
    w.ue(f.numLongTerm);
    for (uint32_t i = 0; i < f.numLongTerm; ++i) {
      // The entry's width follows the POC LSB size: with the default 4 it is 8 bits, enough for
      // index values up to 32.
      w.u(f.log2MaxPocLsbMinus4 + 4, i).u(1, 1);
    }
  }
  w.u(1, 1).u(1, 1);  // temporal mvp, strong intra smoothing
  w.u(1, f.vuiPresent);
  if (f.vuiPresent) {
    writeVui(w, f.maxSubLayersMinus1, f.vui);
  }
  w.u(1, 0);  // sps_extension_present_flag
  return w.rbsp();
}

Bytes ppsRbsp(const PpsFields& f) {
  BitWriter w;
  w.ue(0).ue(0).u(7, 0).ue(0).ue(0).se(-3).u(2, 0);
  w.u(1, f.cuQpDelta);
  if (f.cuQpDelta) {
    w.ue(1);
  }
  w.se(-2).se(1).u(4, 0);
  w.u(1, f.tiles).u(1, f.wavefront);
  if (f.tiles) {
    // One extra column and one extra row make a 2x2 grid; the uniform spacing bit is 1, so no
    // column or row sizes follow.
    w.ue(1).ue(1).u(1, 1).u(1, 1);
  }
  w.u(1, 1).u(1, 0).u(1, 0).u(1, 0).u(1, 0).ue(2).u(1, 0).u(1, 0);
  return w.rbsp();
}

Bytes hevcStream(const Bytes& vps, const Bytes& sps, const Bytes& pps, bool fourByteStartCodes) {
  return cat({hevcUnit(32, vps, fourByteStartCodes), hevcUnit(33, sps, fourByteStartCodes),
              hevcUnit(34, pps, fourByteStartCodes)});
}

}  // namespace codec_test
