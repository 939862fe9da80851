/*
 * Folds H.265 parameter sets into a decoder configuration record. Each entry point hands its parse
 * to runParse, which unescapes the unit into a temporary buffer, runs the parse and fails if the
 * reader went past the end. Fields have variable lengths, so even unused ones must be read in
 * syntax order to reach those that follow. hevcRecordInit has to run before the first parse,
 * because values from several units are combined with its starting values by AND, minimum and
 * maximum. A failing parse can leave the record partly updated.
 */
#include "codec/hevc_parse.h"

#include <algorithm>
#include <array>

#include "codec/param_set_syntax.h"
#include "codec/rbsp_reader.h"
#include "common/mp4mux_error.h"

namespace {

// Zero bytes behind each payload: a read that starts inside the payload
// consumes at most 61 bits (an escape-length Exp-Golomb code) and fetches
// four bytes from its last byte, so it never leaves payload plus padding.
constexpr uint32_t kScratchPadding = 16;
// Keeps bit positions inside 32 bits; parameter sets are far smaller.
constexpr uint32_t kMaxPayload = 1u << 24;

// All ones is the neutral start for AND: after the first unit the record holds that unit's flags,
// and later units can only clear bits.
constexpr uint32_t kAllCompatibilityFlags = 0xFFFFFFFFu;
constexpr uint64_t kAllConstraintFlags = 0xFFFFFFFFFFFFull;
// Larger than a valid stream value, so the minimum taken in parseVui replaces it with the first
// one read.
constexpr uint16_t kNoMinSpatialSegmentation = 4097;
// Stored as the size less one: 3 means four-byte NAL unit lengths.
constexpr uint8_t kLengthSizeMinusOne = 3;

// Limits of the H.265 syntax for the values the parses take from the stream.
constexpr uint32_t kMaxBitDepthMinus8 = 8;
constexpr uint32_t kMinPicSize = 1;
constexpr uint32_t kMaxPicSize = 16888;
constexpr uint32_t kMaxShortTermRefPicSets = 64;
constexpr uint32_t kMaxDeltaPocs = 15;  // MaxDpbSize - 1
constexpr uint32_t kMaxLongTermRefPicsSps = 32;
constexpr uint32_t kMaxCpbCntMinus1 = 31;
constexpr uint32_t kMaxPocLsbBits = 16;
// The stream codes the width less 4, so 4 to 16 bits are possible.
constexpr uint32_t kPocLsbBitsBase = 4;

constexpr uint32_t kScalingSizeIds = 4;
constexpr uint32_t kScalingMatrices = 6;
constexpr uint32_t kScalingMatrices32x32 = 2;
constexpr uint32_t kMaxScalingCoefs = 64;

// Field widths skipped as a whole.
constexpr uint32_t kSubPicHrdBits = 19;
constexpr uint32_t kHrdScaleBits = 8;
constexpr uint32_t kCpbSizeDuScaleBits = 4;
constexpr uint32_t kHrdDelayLengthBits = 15;

// Values of the record's parallelism field. Zero stands for both tools together; a picture set
// using neither gets 1.
enum ParallelismType : uint8_t {
  kParallelMixed = 0,
  kParallelSlices = 1,
  kParallelTiles = 2,
  kParallelWavefront = 3,
};

// An unescaped payload in memory of the instance, freed when it goes out of scope.
class Scratch {
 public:
  // A missing callback, a null unit or a failed allocation leaves pbyData_ null, which valid()
  // reports.
  Scratch(MemCallbacks* pstMem, const uint8_t* pbyUnit, uint32_t u32Length) : pstMem_(pstMem) {
    if (pstMem == nullptr || pstMem->pfnAlloc == nullptr || pstMem->pfnFree == nullptr || pbyUnit == nullptr) {
      return;
    }
    const size_t size = static_cast<size_t>(u32Length) + kScratchPadding;
    pbyData_ = static_cast<uint8_t*>(pstMem->pfnAlloc(size));
    if (pbyData_ == nullptr) {
      return;
    }
    // Has to precede the unescaping, which would otherwise be wiped out.
    if (pstMem->pfnFill != nullptr) {
      pstMem->pfnFill(pbyData_, 0, size);
    }
    // Unescaping never lengthens the data, so the buffer is large enough and the padding stays
    // behind the payload.
    u32Length_ = hevcUnescape(pbyUnit, u32Length, pbyData_);
  }
  ~Scratch() {
    if (pbyData_ != nullptr) {
      pstMem_->pfnFree(pbyData_);
    }
  }
  // A copy would free the same buffer a second time.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  bool valid() const { return pbyData_ != nullptr; }
  // The reader gets the unescaped length without the padding, so that reading into the padding
  // counts as an overrun.
  RbspReader reader() const { return RbspReader(pbyData_, u32Length_); }

 private:
  MemCallbacks* pstMem_;
  uint8_t* pbyData_ = nullptr;
  uint32_t u32Length_ = 0;
};

// A profile_tier_level of the VPS or the SPS, folded into the record.
void foldProfileTierLevel(HvccRecord* pstRec, const HevcProfileTierLevel& stPtl) {
  // Not combined: the unit parsed last decides.
  pstRec->u8GeneralProfileSpace = stPtl.u8ProfileSpace;
  pstRec->u32GeneralProfileCompatibilityFlags &= stPtl.u32CompatibilityFlags;
  pstRec->u64GeneralConstraintIndicatorFlags &= stPtl.u64ConstraintFlags;
  // A higher tier brings its own level; within a tier the higher level wins.
  pstRec->u8GeneralLevelIdc = pstRec->u8GeneralTierFlag < stPtl.u8TierFlag
                                  ? stPtl.u8LevelIdc
                                  : std::max(pstRec->u8GeneralLevelIdc, stPtl.u8LevelIdc);
  // Must follow the level choice, which compares against the old tier. With tier 0 and level 120
  // stored, a unit of tier 1 and level 93 gives level 93, then tier 1.
  pstRec->u8GeneralTierFlag = std::max(pstRec->u8GeneralTierFlag, stPtl.u8TierFlag);
  pstRec->u8GeneralProfileIdc = std::max(pstRec->u8GeneralProfileIdc, stPtl.u8ProfileIdc);
}

// Keeps nothing; it only moves the reader past the lists.
void parseScalingListData(RbspReader& r) {
  for (uint32_t u32SizeId = 0; u32SizeId < kScalingSizeIds; ++u32SizeId) {
    // Gives 16 coefficients for size 0 and 64 for the others, where 256 and 1024 are capped.
    const uint32_t u32CoefNum = std::min(kMaxScalingCoefs, 1u << (4 + 2 * u32SizeId));
    const uint32_t u32Matrices = u32SizeId == kScalingSizeIds - 1 ? kScalingMatrices32x32 : kScalingMatrices;
    for (uint32_t u32MatrixId = 0; u32MatrixId < u32Matrices; ++u32MatrixId) {
      if (!r.read1()) {  // scaling_list_pred_mode_flag
        r.ue();          // scaling_list_pred_matrix_id_delta
        continue;
      }
      // Only the 16x16 and 32x32 lists carry a separate DC value.
      if (u32SizeId > 1) {
        r.se();  // scaling_list_dc_coef_minus8
      }
      for (uint32_t i = 0; i < u32CoefNum; ++i) {
        r.se();  // scaling_list_delta_coef
      }
    }
  }
}

// Only the number of delta POCs per set is kept, because a predicted set is as long as the set
// before it dictates.
int32_t parseShortTermRefPicSets(RbspReader& r) {
  const uint32_t u32NumSets = r.ue();  // num_short_term_ref_pic_sets
  // Bounds the index into the fixed array below.
  if (u32NumSets > kMaxShortTermRefPicSets) {
    return AV_ERR_FAIL;
  }
  std::array<uint32_t, kMaxShortTermRefPicSets> au32NumDeltaPocs{};
  // Stops once the reader has failed; runParse then turns the 0 returned here into an error.
  for (uint32_t i = 0; i < u32NumSets && r.ok(); ++i) {
    const uint32_t u32InterPred = i > 0 ? r.read1() : 0;  // inter_ref_pic_set_prediction_flag
    if (u32InterPred) {
      r.read1();  // delta_rps_sign
      r.ue();     // abs_delta_rps_minus1
      uint32_t u32Count = 0;
      // One entry more than the previous set has, for that set itself: 3 deltas mean 4 entries to
      // read.
      for (uint32_t j = 0; j <= au32NumDeltaPocs[i - 1]; ++j) {
        const uint32_t u32UsedByCurr = r.read1();                    // used_by_curr_pic_flag
        // The second flag is in the stream only when the first is 0. The entry counts if either is
        // set.
        const uint32_t u32UseDelta = u32UsedByCurr ? 0 : r.read1();  // use_delta_flag
        if (u32UsedByCurr || u32UseDelta) {
          ++u32Count;
        }
      }
      au32NumDeltaPocs[i] = u32Count;
    } else {
      const uint32_t u32Negative = r.ue();  // num_negative_pics
      const uint32_t u32Positive = r.ue();  // num_positive_pics
      // The first test keeps the subtraction from wrapping. 10 negative and 6 positive pictures
      // fail, as 6 > 5.
      if (u32Negative > kMaxDeltaPocs || u32Positive > kMaxDeltaPocs - u32Negative) {
        return AV_ERR_FAIL;
      }
      au32NumDeltaPocs[i] = u32Negative + u32Positive;
      for (uint32_t j = 0; j < au32NumDeltaPocs[i]; ++j) {
        r.ue();     // delta_poc_s0_minus1 / delta_poc_s1_minus1
        r.read1();  // used_by_curr_pic_s0_flag / used_by_curr_pic_s1_flag
      }
    }
    // A predicted set can grow by one, from 15 to 16, so it needs this check too. It also bounds
    // the loop of the next set.
    if (au32NumDeltaPocs[i] > kMaxDeltaPocs) {
      return AV_ERR_FAIL;
    }
  }
  return 0;
}

int32_t parseLongTermRefPics(RbspReader& r, uint32_t u32Log2MaxPocLsbMinus4) {
  if (!r.read1()) {  // long_term_ref_pics_present_flag
    return 0;
  }
  const uint32_t u32Num = r.ue();  // num_long_term_ref_pics_sps
  if (u32Num > kMaxLongTermRefPicsSps) {
    return AV_ERR_FAIL;
  }
  // Clamped before adding, so the sum cannot wrap: 4 gives 8 bits, and anything above 12 gives 16.
  const uint32_t u32LsbBits = std::min(u32Log2MaxPocLsbMinus4, kMaxPocLsbBits - kPocLsbBitsBase) + kPocLsbBitsBase;
  for (uint32_t i = 0; i < u32Num; ++i) {
    r.skip(u32LsbBits);  // lt_ref_pic_poc_lsb_sps
    r.read1();           // used_by_curr_pic_lt_sps_flag
  }
  return 0;
}

void parseSubLayerHrd(RbspReader& r, uint32_t u32CpbCnt, uint32_t u32SubPicParams) {
  for (uint32_t i = 0; i < u32CpbCnt; ++i) {
    r.ue();  // bit_rate_value_minus1
    r.ue();  // cpb_size_value_minus1
    // The decoding-unit values exist only when sub-picture parameters were signalled.
    if (u32SubPicParams) {
      r.ue();  // cpb_size_du_value_minus1
      r.ue();  // bit_rate_du_value_minus1
    }
    r.read1();  // cbr_flag
  }
}

int32_t parseHrdParameters(RbspReader& r, uint32_t u32MaxSubLayersMinus1) {
  const uint32_t u32NalHrd = r.read1();  // nal_hrd_parameters_present_flag
  const uint32_t u32VclHrd = r.read1();  // vcl_hrd_parameters_present_flag
  uint32_t u32SubPicParams = 0;
  if (u32NalHrd || u32VclHrd) {
    u32SubPicParams = r.read1();  // sub_pic_hrd_params_present_flag
    if (u32SubPicParams) {
      // tick_divisor_minus2 (8), du_cpb_removal_delay_increment_length_minus1 (5),
      // sub_pic_cpb_params_in_pic_timing_sei_flag (1) and dpb_output_delay_du_length_minus1 (5).
      r.skip(kSubPicHrdBits);
    }
    r.skip(kHrdScaleBits);  // bit_rate_scale, cpb_size_scale
    if (u32SubPicParams) {
      r.skip(kCpbSizeDuScaleBits);
    }
    // Three 5-bit lengths: initial CPB removal delay, access unit CPB removal delay and DPB output
    // delay.
    r.skip(kHrdDelayLengthBits);
  }
  // Inclusive bound, since the count is coded less one: 0 still means one sub-layer.
  for (uint32_t i = 0; i <= u32MaxSubLayersMinus1; ++i) {
    const uint32_t u32FixedGeneral = r.read1();                      // fixed_pic_rate_general_flag
    // A rate fixed in general is also fixed within the sequence, so the second flag is then not
    // coded.
    const uint32_t u32FixedInCvs = u32FixedGeneral ? 1 : r.read1();  // fixed_pic_rate_within_cvs_flag
    uint32_t u32LowDelay = 0;
    if (u32FixedInCvs) {
      r.ue();  // elemental_duration_in_tc_minus1
    } else {
      u32LowDelay = r.read1();  // low_delay_hrd_flag
    }
    // With low delay the count is not coded and stands at 0, which means one CPB.
    const uint32_t u32CpbCntMinus1 = u32LowDelay ? 0 : r.ue();  // cpb_cnt_minus1
    // Checked before the + 1 below, which bounds the loops in parseSubLayerHrd to 32 rounds.
    if (u32CpbCntMinus1 > kMaxCpbCntMinus1) {
      return AV_ERR_FAIL;
    }
    // The NAL and VCL parameters follow each other in the stream, each with its own full set of
    // entries.
    if (u32NalHrd) {
      parseSubLayerHrd(r, u32CpbCntMinus1 + 1, u32SubPicParams);
    }
    if (u32VclHrd) {
      parseSubLayerHrd(r, u32CpbCntMinus1 + 1, u32SubPicParams);
    }
  }
  return 0;
}

// Only the spatial segmentation value reaches the record; everything before it is read to find its
// position.
int32_t parseVui(RbspReader& r, HvccRecord* pstRec, uint32_t u32MaxSubLayersMinus1) {
  readVuiHead(r);
  r.skip(3);        // neutral_chroma_indication_flag, field_seq_flag, frame_field_info_present_flag
  if (r.read1()) {  // default_display_window_flag
    for (int i = 0; i < 4; ++i) {
      r.ue();  // def_disp_win offsets
    }
  }
  if (r.read1()) {    // vui_timing_info_present_flag
    r.skip(32);       // vui_num_units_in_tick
    r.skip(32);       // vui_time_scale
    if (r.read1()) {  // vui_poc_proportional_to_timing_flag
      r.ue();         // vui_num_ticks_poc_diff_one_minus1
    }
    if (r.read1()) {  // vui_hrd_parameters_present_flag
      const int32_t s32Ret = parseHrdParameters(r, u32MaxSubLayersMinus1);
      if (s32Ret < 0) {
        return s32Ret;
      }
    }
  }
  if (!r.read1()) {  // bitstream_restriction_flag
    return 0;
  }
  r.skip(3);  // tiles_fixed_structure_flag, motion_vectors_over_pic_boundaries_flag, restricted_ref_pic_lists_flag
  const uint32_t u32MinSpatial = r.ue();  // min_spatial_segmentation_idc
  // Keeps the smallest value of all units. The record's side is 16 bits wide, so the minimum fits
  // the cast whatever was read.
  pstRec->u16MinSpatialSegmentationIdc =
      static_cast<uint16_t>(std::min<uint32_t>(pstRec->u16MinSpatialSegmentationIdc, u32MinSpatial));
  // Nothing is kept from these four, but reading them lets the end check in runParse catch a unit
  // cut off here.
  r.ue();  // max_bytes_per_pic_denom
  r.ue();  // max_bits_per_min_cu_denom
  r.ue();  // log2_max_mv_length_horizontal
  r.ue();  // log2_max_mv_length_vertical
  return 0;
}

int32_t parseSps(RbspReader& r, HvccRecord* pstRec) {
  HevcSpsHead stSps;
  const HevcSpsHeadEnd eEnd = hevcReadSpsHead(r, &stSps);
  // Without a usable sub-layer count nothing else of the head is taken, and the record is still
  // unchanged.
  if (eEnd == HevcSpsHeadEnd::kBadSubLayers) {
    return AV_ERR_FAIL;
  }
  const uint32_t u32MaxSubLayersMinus1 = stSps.u32MaxSubLayersMinus1;
  // The largest layer count of all units is kept, while the nesting flag below is taken from the
  // latest SPS.
  pstRec->u8NumTemporalLayers =
      static_cast<uint8_t>(std::max<uint32_t>(pstRec->u8NumTemporalLayers, u32MaxSubLayersMinus1 + 1));
  pstRec->u8TemporalIdNested = static_cast<uint8_t>(stSps.u32TemporalIdNesting);
  // Done before the chroma check, so an SPS refused there has still contributed its profile, tier
  // and level.
  foldProfileTierLevel(pstRec, stSps.stPtl);
  if (eEnd == HevcSpsHeadEnd::kBadChromaFormat) {
    return AV_ERR_FAIL;
  }
  pstRec->u8ChromaFormat = static_cast<uint8_t>(stSps.u32ChromaFormatIdc);
  const uint32_t u32Width = stSps.u32PicWidth;
  const uint32_t u32Height = stSps.u32PicHeight;
  // A picture size out of range has its own error code, unlike the other refusals here.
  if (u32Width < kMinPicSize || u32Width > kMaxPicSize || u32Height < kMinPicSize || u32Height > kMaxPicSize) {
    return AV_ERR_INVALID_PARAMETER;
  }
  // Tested at full width: after the cast to 8 bits, 256 would pass as 0.
  if (stSps.u32BitDepthLumaMinus8 > kMaxBitDepthMinus8 || stSps.u32BitDepthChromaMinus8 > kMaxBitDepthMinus8) {
    return AV_ERR_FAIL;
  }
  pstRec->u8BitDepthLumaMinus8 = static_cast<uint8_t>(stSps.u32BitDepthLumaMinus8);
  pstRec->u8BitDepthChromaMinus8 = static_cast<uint8_t>(stSps.u32BitDepthChromaMinus8);
  const uint32_t u32Log2MaxPocLsbMinus4 = stSps.u32Log2MaxPocLsbMinus4;
  r.ue();                        // log2_min_luma_transform_block_size_minus2
  r.ue();                        // log2_diff_max_min_luma_transform_block_size
  r.ue();                        // max_transform_hierarchy_depth_inter
  r.ue();                        // max_transform_hierarchy_depth_intra
  // The short circuit matters: the second flag is in the stream only when the first is 1.
  if (r.read1() && r.read1()) {  // scaling_list_enabled_flag, sps_scaling_list_data_present_flag
    parseScalingListData(r);
  }
  r.read1();        // amp_enabled_flag
  r.read1();        // sample_adaptive_offset_enabled_flag
  if (r.read1()) {  // pcm_enabled_flag
    r.skip(4);      // pcm_sample_bit_depth_luma_minus1
    r.skip(4);      // pcm_sample_bit_depth_chroma_minus1
    r.ue();         // log2_min_pcm_luma_coding_block_size_minus3
    r.ue();         // log2_diff_max_min_pcm_luma_coding_block_size
    r.read1();      // pcm_loop_filter_disabled_flag
  }
  int32_t s32Ret = parseShortTermRefPicSets(r);
  if (s32Ret < 0) {
    return s32Ret;
  }
  s32Ret = parseLongTermRefPics(r, u32Log2MaxPocLsbMinus4);
  if (s32Ret < 0) {
    return s32Ret;
  }
  r.read1();        // sps_temporal_mvp_enabled_flag
  r.read1();        // strong_intra_smoothing_enabled_flag
  // Without VUI the result is still the 0 of the step before.
  if (r.read1()) {  // vui_parameters_present_flag
    s32Ret = parseVui(r, pstRec, u32MaxSubLayersMinus1);
  }
  return s32Ret;
}

// Takes only the profile, tier and level; the rest of the unit is not read.
int32_t parseVps(RbspReader& r, HvccRecord* pstRec) {
  HevcProfileTierLevel stPtl;
  if (!hevcReadVpsHead(r, &stPtl)) {
    return AV_ERR_FAIL;
  }
  foldProfileTierLevel(pstRec, stPtl);
  return 0;
}

// Walks to the two flags for tiles and wavefronts. Each PPS overwrites the field, so the one
// parsed last decides.
void parsePps(RbspReader& r, HvccRecord* pstRec) {
  HevcPpsHead stPps;
  hevcReadPpsHead(r, &stPps);
  r.skip(2);        // sign_data_hiding_enabled_flag, cabac_init_present_flag
  r.ue();           // num_ref_idx_l0_default_active_minus1
  r.ue();           // num_ref_idx_l1_default_active_minus1
  r.se();           // init_qp_minus26
  r.skip(2);        // constrained_intra_pred_flag, transform_skip_enabled_flag
  if (r.read1()) {  // cu_qp_delta_enabled_flag
    r.ue();         // diff_cu_qp_delta_depth
  }
  r.se();                               // pps_cb_qp_offset
  r.se();                               // pps_cr_qp_offset
  r.skip(4);                            // pps_slice_chroma_qp_offsets_present_flag .. transquant_bypass_enabled_flag
  const uint32_t u32Tiles = r.read1();  // tiles_enabled_flag
  const uint32_t u32Wavefront = r.read1();  // entropy_coding_sync_enabled_flag
  // The combined case comes first, or one of the single tests would claim it.
  if (u32Tiles && u32Wavefront) {
    pstRec->u8ParallelismType = kParallelMixed;
  } else if (u32Wavefront) {
    pstRec->u8ParallelismType = kParallelWavefront;
  } else if (u32Tiles) {
    pstRec->u8ParallelismType = kParallelTiles;
  } else {
    pstRec->u8ParallelismType = kParallelSlices;
  }
}

// Runs one parse over the unescaped unit; values read past the end of the
// unit are worthless, so such a parse fails.
template <typename Parse>
int32_t runParse(MemCallbacks* pstMem, HvccRecord* pstRec, const uint8_t* pbyUnit, uint32_t u32Length, Parse parse) {
  if (pstRec == nullptr) {
    return AV_ERR_NULL_POINTER;
  }
  // Refused before allocating, so an oversized unit costs no memory.
  if (u32Length > kMaxPayload) {
    return AV_ERR_FAIL;
  }
  Scratch stScratch(pstMem, pbyUnit, u32Length);
  // A null unit or missing callback ends here too, under the same error code as a failed
  // allocation.
  if (!stScratch.valid()) {
    return AV_ERR_INSUFFICIENT_MEMORY;
  }
  RbspReader r = stScratch.reader();
  const int32_t s32Ret = parse(r);
  // The parse's own error comes before the end check, so its more specific code is kept.
  if (s32Ret < 0) {
    return s32Ret;
  }
  return r.ok() ? 0 : AV_ERR_FAIL;
}

}  // namespace

extern "C" {

// Needs a valid record, and discards whatever it held before.
void hevcRecordInit(HvccRecord* pstRec) {
  *pstRec = HvccRecord{};
  pstRec->u8ConfigurationVersion = 1;
  pstRec->u32GeneralProfileCompatibilityFlags = kAllCompatibilityFlags;
  pstRec->u64GeneralConstraintIndicatorFlags = kAllConstraintFlags;
  pstRec->u16MinSpatialSegmentationIdc = kNoMinSpatialSegmentation;
  pstRec->u8LengthSizeMinusOne = kLengthSizeMinusOne;
}

// Drops each 03 that follows two zeros, provided another byte comes after it: 00 00 03 01 becomes
// 00 00 01, and 3 is returned. An 03 at the very end stays. The tests look at the input, so bytes
// already removed cannot confuse them. The output needs room for u32Length bytes.
uint32_t hevcUnescape(const uint8_t* pbyIn, uint32_t u32Length, uint8_t* pbyOut) {
  uint32_t u32Out = 0;
  for (uint32_t i = 0; i < u32Length; ++i) {
    // The 03 of an input 00 00 03 was copied already: the current byte replaces it.
    if (i >= 3 && pbyIn[i - 3] == 0 && pbyIn[i - 2] == 0 && pbyIn[i - 1] == 3) {
      --u32Out;
    }
    pbyOut[u32Out++] = pbyIn[i];
  }
  return u32Out;
}

int32_t hevc_parse_vps(MemCallbacks* pstMem, HvccRecord* pstRec, const uint8_t* pbyUnit, uint32_t u32Length) {
  // runParse refuses a null record before it calls the lambda, so the parse can use the pointer
  // unchecked.
  return runParse(pstMem, pstRec, pbyUnit, u32Length, [pstRec](RbspReader& r) { return parseVps(r, pstRec); });
}

int32_t hevc_parse_sps(MemCallbacks* pstMem, HvccRecord* pstRec, const uint8_t* pbyUnit, uint32_t u32Length) {
  return runParse(pstMem, pstRec, pbyUnit, u32Length, [pstRec](RbspReader& r) { return parseSps(r, pstRec); });
}

int32_t hevc_parse_pps(MemCallbacks* pstMem, HvccRecord* pstRec, const uint8_t* pbyUnit, uint32_t u32Length) {
  // parsePps reports no errors itself; a truncated unit is caught by the end check in runParse.
  return runParse(pstMem, pstRec, pbyUnit, u32Length, [pstRec](RbspReader& r) {
    parsePps(r, pstRec);
    return 0;
  });
}

}  // extern "C"
