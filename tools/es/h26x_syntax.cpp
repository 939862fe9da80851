/*
 * Walks the bits of parameter sets and slice headers in order with an RbspReader, skipping
 * unwanted fields that stand before a wanted one. Parameter sets have to be parsed first: the PPS
 * and H.265 SPS parsers fill a table slot themselves, while parseAvcSps fills one AvcSps and
 * leaves placing it to the caller. parseAvcSliceOrder and parseHevcSlice then follow the PPS id in
 * the slice to its PPS and on to the SPS, whose fields give the lengths of what comes next.
 * Running out of bits shows in r.ok(), which is checked after groups of reads.
 */
#include "es/h26x_syntax.h"

#include "codec/param_set_syntax.h"
#include "es/rbsp_reader.h"

namespace mp4rec {

namespace {

constexpr size_t kSliceHeadBytes = 64;  // far more than the fields read from a slice
constexpr const char* kTruncatedSps = "truncated SPS";

// Profiles whose SPS carries chroma format, bit depth and scaling list fields. For others, such as
// 66 or 77, those bits are absent, and reading them would shift all that follows.
bool isAvcHighProfile(uint32_t profile) {
  switch (profile) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135: return true;
    default: return false;
  }
}

// Returns nullptr once the list is passed. A next of 0 ends the coded deltas, and the remaining
// entries take no bits: a first delta of -8 gives (8 - 8 + 256) % 256 = 0, so one se() is the
// whole list.
const char* skipAvcScalingList(RbspReader& r, unsigned size) {
  int32_t last = 8;
  int32_t next = 8;
  for (unsigned j = 0; j < size && r.ok(); ++j) {
    if (next != 0) {
      const int32_t delta = r.se();
      if (delta < -128 || delta > 127) return "bad scaling list in SPS";
      next = (last + delta + 256) % 256;
    }
    if (next != 0) last = next;
  }
  return nullptr;
}

// Cropped size, or 0 when the crop leaves nothing or the picture is too big.
uint64_t croppedSide(uint64_t side, uint64_t unit, uint64_t a, uint64_t b) {
  // For 1088 lines, a unit of 2 and offsets 0 and 4, the crop is 8 and 1080 remain. In 64 bits the
  // sum of two 32-bit offsets cannot wrap.
  const uint64_t crop = unit * (a + b);
  if (side == 0 || side > kMaxPictureSide || crop >= side) return 0;
  return side - crop;
}

// hrd_parameters() of an H.264 VUI.
void skipAvcHrd(RbspReader& r) {
  const uint32_t cpbCount = r.ue() + 1;
  if (cpbCount > 32) {
    r.skip(UINT32_MAX);  // out of range: the rest of the VUI is not read
    return;
  }
  r.skip(8);  // bit_rate_scale, cpb_size_scale
  for (uint32_t i = 0; i < cpbCount && r.ok(); ++i) {
    r.ue();     // bit_rate_value_minus1
    r.ue();     // cpb_size_value_minus1
    r.skip(1);  // cbr_flag
  }
  r.skip(20);  // four delay and length fields of 5 bits
}

// max_num_reorder_frames of the bitstream restriction, if the VUI has one.
int32_t avcVuiReorderFrames(RbspReader& r) {
  if (!r.flag())  // vui_parameters_present_flag
    return kReorderUnknown;
  readVuiHead(r);
  if (r.flag()) r.skip(65);  // num_units_in_tick, time_scale, fixed_frame_rate_flag
  const bool nalHrd = r.flag();
  if (nalHrd) skipAvcHrd(r);
  const bool vclHrd = r.flag();
  if (vclHrd) skipAvcHrd(r);
  if (nalHrd || vclHrd) r.skip(1);  // low_delay_hrd_flag
  r.skip(1);                        // pic_struct_present_flag
  if (!r.flag())                    // bitstream_restriction_flag
    return kReorderUnknown;
  r.skip(1);                           // motion_vectors_over_pic_boundaries_flag
  for (int i = 0; i < 4; ++i) r.ue();  // max_bytes_per_pic_denom .. log2_max_mv_length_vertical
  const uint32_t reorder = r.ue();
  r.ue();  // max_dec_frame_buffering
  // An unreadable VUI or a count above 16 yields unknown, not an error, so the SPS stays usable.
  return r.ok() && reorder <= 16 ? static_cast<int32_t>(reorder) : kReorderUnknown;
}

// Smallest bit count that can number v items: 510 gives 9, 1 gives 0.
unsigned ceilLog2(uint64_t v) {
  unsigned bits = 0;
  while ((uint64_t{1} << bits) < v) ++bits;
  return bits;
}

}  // namespace

PictureKind avcPictureKind(uint32_t nalType) {
  constexpr uint32_t kSliceIdr = 5;
  return nalType == kSliceIdr ? PictureKind::idr : PictureKind::other;
}

PictureKind hevcPictureKind(uint32_t nalType) {
  constexpr uint32_t kRaslN = 8, kRaslR = 9, kBlaFirst = 16, kBlaLast = 18, kIdrLast = 20, kCra = 21;
  if (nalType == kRaslN || nalType == kRaslR) return PictureKind::rasl;
  if (nalType >= kBlaFirst && nalType <= kBlaLast) return PictureKind::bla;
  if (nalType > kBlaLast && nalType <= kIdrLast) return PictureKind::idr;
  return nalType == kCra ? PictureKind::cra : PictureKind::other;
}

// Fields are stored as they are read and valid is set last, so after an error sps may be half
// filled. Pass a fresh AvcSps: a reused one keeps its old valid flag on failure, and its old bit
// depths when the profile carries none.
const char* parseAvcSps(Bytes nal, AvcSps& sps) {
  RbspReader r(nal, 1);
  AvcSpsHead head;
  const AvcSpsHeadEnd end = avcReadSpsHead(r, isAvcHighProfile, &head);
  const uint32_t profile = head.u32ProfileIdc;
  sps.id = head.u32SpsId;
  if (sps.id > 31) return "bad seq_parameter_set_id";
  if (end == AvcSpsHeadEnd::kBadChromaFormat) return "bad chroma_format_idc";
  const uint32_t chroma = head.u32ChromaFormatIdc;
  const bool separatePlanes = head.bSeparateColourPlanes;
  if (head.bFormatFields) {
    const uint32_t lumaMinus8 = head.u32BitDepthLumaMinus8;
    const uint32_t chromaMinus8 = head.u32BitDepthChromaMinus8;
    if (lumaMinus8 > 6 || chromaMinus8 > 6) return "bad bit depth in SPS";
    sps.format.bitDepthLuma = lumaMinus8 + 8;
    sps.format.bitDepthChroma = chromaMinus8 + 8;
    r.skip(1);  // qpprime_y_zero_transform_bypass_flag
    if (r.flag()) {
      const unsigned lists = chroma != 3 ? 8 : 12;
      for (unsigned i = 0; i < lists && r.ok(); ++i) {
        if (!r.flag()) continue;
        // The first six lists are 4x4 with 16 entries, the rest 8x8 with 64.
        if (const char* why = skipAvcScalingList(r, i < 6 ? 16 : 64)) return why;
      }
    }
  }
  sps.separatePlanes = separatePlanes;
  const uint32_t frameNumBits = r.ue();
  if (frameNumBits > 12) return "bad log2_max_frame_num_minus4";
  sps.log2MaxFrameNum = frameNumBits + 4;
  const uint32_t pocType = r.ue();
  if (pocType > 2) return "bad pic_order_cnt_type";
  sps.pocType = pocType;
  if (pocType == 0) {
    const uint32_t lsbBits = r.ue();
    if (lsbBits > 12) return "bad log2_max_pic_order_cnt_lsb_minus4";
    sps.log2MaxPocLsb = lsbBits + 4;
  } else if (pocType == 1) {
    sps.deltaPicOrderAlwaysZero = r.flag();
    sps.offsetForNonRefPic = r.se();
    sps.offsetForTopToBottomField = r.se();
    const uint32_t cycle = r.ue();
    if (cycle > 255) return "bad num_ref_frames_in_pic_order_cnt_cycle";
    // The offsets are appended, so those of an earlier parse must go first.
    sps.offsetForRefFrame.clear();
    for (uint32_t i = 0; i < cycle && r.ok(); ++i) sps.offsetForRefFrame.push_back(r.se());
  }
  r.ue();     // max_num_ref_frames
  r.skip(1);  // gaps_in_frame_num_value_allowed_flag
  // Widened before adding 1, so that the largest 32-bit value does not wrap to 0.
  const uint64_t widthMbs = uint64_t{r.ue()} + 1;
  const uint64_t heightUnits = uint64_t{r.ue()} + 1;
  const bool frameMbsOnly = r.flag();
  sps.frameMbsOnly = frameMbsOnly;
  if (!frameMbsOnly) r.skip(1);     // mb_adaptive_frame_field_flag
  r.skip(1);                        // direct_8x8_inference_flag
  uint64_t crop[4] = {0, 0, 0, 0};  // left, right, top, bottom
  if (r.flag()) {
    for (uint64_t& c : crop) c = r.ue();
  }
  // Covers the reads so far and comes before the VUI, so an SPS that breaks off inside the VUI
  // still gives its picture size.
  if (!r.ok()) return kTruncatedSps;

  // Separately coded planes are each laid out like monochrome, so crop offsets are not scaled by
  // chroma subsampling.
  const uint32_t chromaArrayType = separatePlanes ? 0 : chroma;
  const uint64_t subWidth = (chromaArrayType == 1 || chromaArrayType == 2) ? 2 : 1;
  const uint64_t subHeight = chromaArrayType == 1 ? 2 : 1;
  const uint64_t fieldFactor = frameMbsOnly ? 1 : 2;
  const uint64_t cropX = chromaArrayType == 0 ? 1 : subWidth;
  // Without frame_mbs_only a height unit is a pair of macroblock rows, and the crop unit doubles
  // too. Interlaced 4:2:0 with 34 units is 34 * 16 * 2 = 1088 lines; a bottom offset of 2 times a
  // unit of 4 removes 8, leaving 1080.
  const uint64_t cropY = (chromaArrayType == 0 ? 1 : subHeight) * fieldFactor;
  const uint64_t width = croppedSide(widthMbs * 16, cropX, crop[0], crop[1]);
  const uint64_t height = croppedSide(heightUnits * 16 * fieldFactor, cropY, crop[2], crop[3]);
  if (width == 0 || height == 0) return "bad picture size in SPS";
  sps.width = static_cast<uint32_t>(width);
  sps.height = static_cast<uint32_t>(height);
  sps.format.profile = profile;
  sps.format.chroma = chroma;
  sps.format.width = sps.width;
  sps.format.height = sps.height;
  sps.maxNumReorderFrames = avcVuiReorderFrames(r);
  sps.valid = true;
  return nullptr;
}

// The slot is replaced only once the fields are read, so a bad PPS leaves the earlier one in
// place. The SPS it names need not have arrived yet; parseAvcSliceOrder checks that.
const char* parseAvcPps(Bytes nal, AvcPpsTable& table) {
  RbspReader r(nal, 1, kSliceHeadBytes);
  const uint32_t id = r.ue();
  if (id > 255) return "bad pic_parameter_set_id";
  const uint32_t spsId = r.ue();
  if (spsId > 31) return "bad seq_parameter_set_id in PPS";
  r.skip(1);  // entropy_coding_mode_flag
  const bool bottomFieldOrder = r.flag();
  if (!r.ok()) return "truncated PPS";
  table[id] = AvcPps{true, spsId, bottomFieldOrder};
  return nullptr;
}

const char* parseAvcSliceOrder(Bytes nal, const AvcSpsTable& spsTable, const AvcPpsTable& ppsTable,
                               AvcSliceOrder& order) {
  constexpr uint32_t kIdr = 5;
  const uint32_t type = nal.empty() ? 0 : nal[0] & 0x1f;
  RbspReader r(nal, 1, kSliceHeadBytes);
  r.ue();  // first_mb_in_slice
  r.ue();  // slice_type
  const uint32_t ppsId = r.ue();
  if (!r.ok()) return "truncated slice header";
  if (ppsId > 255 || !ppsTable[ppsId].valid) return "slice refers to a PPS not seen before it";
  const AvcPps& pps = ppsTable[ppsId];
  const AvcSps& sps = spsTable[pps.spsId];
  if (!sps.valid) return "slice refers to an SPS not seen before it";
  // Clears the fields of a previous slice, since those absent from this header are not written
  // below.
  order = AvcSliceOrder{};
  order.spsId = pps.spsId;
  if (sps.separatePlanes) r.skip(2);  // colour_plane_id
  order.frameNum = r.u(sps.log2MaxFrameNum);
  if (!sps.frameMbsOnly) {
    order.field = r.flag();
    if (order.field) order.bottomField = r.flag();
  }
  if (type == kIdr) r.ue();  // idr_pic_id
  if (sps.pocType == 0) {
    order.pocLsb = r.u(sps.log2MaxPocLsb);
    // A frame sends the bottom field's offset apart; a field picture has just one count and no
    // such element.
    if (pps.bottomFieldPicOrderInFramePresent && !order.field) order.deltaPocBottom = r.se();
  } else if (sps.pocType == 1 && !sps.deltaPicOrderAlwaysZero) {
    order.deltaPoc[0] = r.se();
    if (pps.bottomFieldPicOrderInFramePresent && !order.field) order.deltaPoc[1] = r.se();
  }
  return r.ok() ? nullptr : "truncated slice header";
}

const char* parseAvcSlice(Bytes nal, AvcSlice& slice) {
  RbspReader r(nal, 1, kSliceHeadBytes);
  slice.firstMb = r.ue();
  slice.sliceType = r.ue();
  if (!r.ok()) return "truncated slice header";
  // Types 5 to 9 repeat 0 to 4 with the promise that the whole picture uses that type, so
  // isAvcBSlice takes the value modulo 5.
  if (slice.sliceType > 9) return "bad slice_type";
  return nullptr;
}

const char* parseHevcVps(Bytes nal) {
  RbspReader r(nal, 2);
  // The values are dropped; reading them shows whether the NAL unit reaches that far.
  HevcProfileTierLevel ptl;
  if (!hevcReadVpsHead(r, &ptl)) return "bad vps_max_sub_layers_minus1";
  return r.ok() ? nullptr : "truncated VPS";
}

// The table is written only after the last check, so a rejected SPS leaves the earlier slot as it
// was. id is set before its range is checked, so use it as an index only on success.
const char* parseHevcSps(Bytes nal, HevcSpsTable& table, uint32_t& id) {
  RbspReader r(nal, 2);
  HevcSpsHead head;
  const HevcSpsHeadEnd end = hevcReadSpsHead(r, &head);
  if (end == HevcSpsHeadEnd::kBadSubLayers) return "bad sps_max_sub_layers_minus1";
  const HevcProfileTierLevel& ptl = head.stPtl;
  // general_profile_space, general_tier_flag, general_profile_idc
  const uint32_t profile = (uint32_t{ptl.u8ProfileSpace} << 6) | (uint32_t{ptl.u8TierFlag} << 5) | ptl.u8ProfileIdc;
  id = head.u32SpsId;
  if (id > 15) return "bad sps_seq_parameter_set_id";
  if (end == HevcSpsHeadEnd::kBadChromaFormat) return "bad chroma_format_idc";
  const uint32_t chroma = head.u32ChromaFormatIdc;
  const bool separatePlanes = head.bSeparateColourPlanes;
  const uint64_t lumaWidth = head.u32PicWidth;
  const uint64_t lumaHeight = head.u32PicHeight;
  const std::array<uint32_t, 4>& window = head.au32ConfWindow;  // left, right, top, bottom
  if (head.u32BitDepthLumaMinus8 > 8 || head.u32BitDepthChromaMinus8 > 8) return "bad bit depth in SPS";
  const uint32_t bitDepthLuma = head.u32BitDepthLumaMinus8 + 8;
  const uint32_t bitDepthChroma = head.u32BitDepthChromaMinus8 + 8;
  const uint32_t pocLsbBits = head.u32Log2MaxPocLsbMinus4;
  if (pocLsbBits > 12) return "bad log2_max_pic_order_cnt_lsb_minus4";
  const uint32_t reorder = head.u32MaxNumReorderPics;
  const uint32_t minCbLog2 = head.u32Log2MinCbMinus3 + 3;
  const uint32_t ctbLog2 = minCbLog2 + head.u32Log2DiffMaxMinCb;
  if (!r.ok()) return kTruncatedSps;
  // Bounds the shift below: coding tree blocks are 16, 32 or 64 samples wide.
  if (minCbLog2 > 6 || ctbLog2 < 4 || ctbLog2 > 6) return "bad coding block size in SPS";

  const uint32_t chromaArrayType = separatePlanes ? 0 : chroma;
  const uint64_t subWidth = (chromaArrayType == 1 || chromaArrayType == 2) ? 2 : 1;
  const uint64_t subHeight = chromaArrayType == 1 ? 2 : 1;
  const uint64_t width = croppedSide(lumaWidth, subWidth, window[0], window[1]);
  const uint64_t height = croppedSide(lumaHeight, subHeight, window[2], window[3]);
  if (width == 0 || height == 0) return "bad picture size in SPS";

  const uint64_t ctb = uint64_t{1} << ctbLog2;
  // Counts blocks on the uncropped size, partly filled ones included: 1920x1088 with 64-sample
  // blocks has 30 * 17 = 510, so slice addresses take 9 bits.
  const uint64_t ctbs = ((lumaWidth + ctb - 1) / ctb) * ((lumaHeight + ctb - 1) / ctb);
  HevcSps& sps = table[id];
  sps.valid = true;
  sps.width = static_cast<uint32_t>(width);
  sps.height = static_cast<uint32_t>(height);
  sps.sliceAddressBits = ceilLog2(ctbs);
  sps.format = {profile, chroma, bitDepthLuma, bitDepthChroma, sps.width, sps.height};
  sps.separatePlanes = separatePlanes;
  sps.log2MaxPocLsb = pocLsbBits + 4;
  sps.maxNumReorderPics = reorder <= 16 ? static_cast<int32_t>(reorder) : kReorderUnknown;
  return nullptr;
}

const char* parseHevcPps(Bytes nal, HevcPpsTable& table) {
  RbspReader r(nal, 2, kSliceHeadBytes);
  HevcPpsHead head;
  hevcReadPpsHead(r, &head);
  const uint32_t id = head.u32PpsId;
  if (id > 63) return "bad pps_pic_parameter_set_id";
  const uint32_t spsId = head.u32SpsId;
  if (spsId > 15) return "bad pps_seq_parameter_set_id";
  if (!r.ok()) return "truncated PPS";
  HevcPps& pps = table[id];
  pps.valid = true;
  pps.spsId = spsId;
  pps.dependentSliceSegments = head.bDependentSliceSegments;
  pps.extraSliceHeaderBits = head.u32ExtraSliceHeaderBits;
  pps.outputFlagPresent = head.bOutputFlagPresent;
  return nullptr;
}

// Fills slice as far as the header allows; hasType and hasPocLsb tell which fields were set.
// nullptr alone does not mean a slice type was found, since reserved types and dependent segments
// also return it.
const char* parseHevcSlice(Bytes nal, const HevcSpsTable& spsTable, const HevcPpsTable& ppsTable, HevcSlice& slice) {
  const uint32_t type = nal.size() > 0 ? (nal[0] >> 1) & 0x3f : 0;
  RbspReader r(nal, 2, kSliceHeadBytes);
  slice = HevcSlice{};
  slice.firstInPicture = r.flag();
  if (!r.ok()) return "truncated slice header";
  // Only the first flag is common to the reserved VCL types.
  if (type > 21) return nullptr;
  // Types above 21 have returned by now, so this is an IRAP picture (16 to 21); other pictures do
  // not carry the flag.
  if (type >= 16) r.skip(1);  // no_output_of_prior_pics_flag
  const uint32_t ppsId = r.ue();
  if (!r.ok()) return "truncated slice header";
  if (ppsId > 63) return "bad slice_pic_parameter_set_id";
  const HevcPps& pps = ppsTable[ppsId];
  if (!pps.valid) return "slice refers to a PPS not seen before it";
  const HevcSps& sps = spsTable[pps.spsId];
  if (!sps.valid) return "slice refers to an SPS not seen before it";
  slice.spsId = pps.spsId;
  bool dependent = false;
  if (!slice.firstInPicture) {
    if (pps.dependentSliceSegments) dependent = r.flag();
    // The address length depends on the picture size, so a wrong SPS would shift slice_type.
    r.skip(sps.sliceAddressBits);
  }
  // A dependent segment takes its type and the rest from the preceding independent one, so hasType
  // stays false.
  if (dependent) return r.ok() ? nullptr : "truncated slice header";
  r.skip(pps.extraSliceHeaderBits);
  slice.sliceType = r.ue();
  if (!r.ok()) return "truncated slice header";
  if (slice.sliceType > 2) return "bad slice_type";
  slice.hasType = true;
  constexpr uint32_t kIdrWithRadl = 19;
  constexpr uint32_t kIdrNoLeading = 20;
  // IDR pictures carry no pic_order_cnt_lsb, which is inferred to be 0, so hasPocLsb stays false.
  if (type == kIdrWithRadl || type == kIdrNoLeading) return nullptr;
  if (pps.outputFlagPresent) r.skip(1);  // pic_output_flag
  if (sps.separatePlanes) r.skip(2);     // colour_plane_id
  slice.pocLsb = r.u(sps.log2MaxPocLsb);
  slice.log2MaxPocLsb = sps.log2MaxPocLsb;
  // A header cut short here still tells the picture's kind and type.
  slice.hasPocLsb = r.ok();
  return nullptr;
}

}  // namespace mp4rec
