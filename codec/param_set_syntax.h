/* The parameter-set syntax read by both the configuration record writers and
 * the recorder's stream splitter: of H.264 the head of the SPS up to its
 * bit depths; of H.265 the general profile_tier_level, the VPS up to it, the
 * SPS up to its coding block sizes and the PPS up to its extra slice header
 * bits; of both the head of the VUI that their syntaxes share. One reading
 * for both, over either caller's RBSP reader. */
#ifndef MP4MUX_CODEC_PARAM_SET_SYNTAX_H
#define MP4MUX_CODEC_PARAM_SET_SYNTAX_H

#ifdef __cplusplus

#include <stdint.h>

#include <array>

inline constexpr uint32_t kAvcMaxChromaFormatIdc = 3;

struct AvcSpsHead {
  uint32_t u32ProfileIdc = 0;
  uint32_t u32SpsId = 0;
  bool bFormatFields = false; /* the profile's SPS carries the fields below */
  uint32_t u32ChromaFormatIdc = 1;
  bool bSeparateColourPlanes = false;
  uint32_t u32BitDepthLumaMinus8 = 0;
  uint32_t u32BitDepthChromaMinus8 = 0;
};

enum class AvcSpsHeadEnd { kRead, kBadChromaFormat };

// The readers of both callers (their RBSP readers over an unescaped unit)
// offer read(bits) for up to 16 bits, read1(), ue() and skip(bits); a read
// past the unit yields 0 and the reader's ok() tells the caller.

// seq_parameter_set_data from profile_idc up to bit_depth_chroma_minus8;
// hasFormatFields(profile_idc) tells whether the SPS carries
// chroma_format_idc and the bit depths. The reader then stands at
// qpprime_y_zero_transform_bypass_flag, or at log2_max_frame_num_minus4.
template <typename Reader, typename HasFormatFields>
AvcSpsHeadEnd avcReadSpsHead(Reader& r, HasFormatFields hasFormatFields, AvcSpsHead* pstSps) {
  pstSps->u32ProfileIdc = r.read(8);  // profile_idc
  r.skip(16);                         // constraint_set flags, level_idc
  pstSps->u32SpsId = r.ue();          // seq_parameter_set_id
  pstSps->bFormatFields = hasFormatFields(pstSps->u32ProfileIdc);
  if (!pstSps->bFormatFields) return AvcSpsHeadEnd::kRead;
  pstSps->u32ChromaFormatIdc = r.ue();  // chroma_format_idc
  if (pstSps->u32ChromaFormatIdc > kAvcMaxChromaFormatIdc) return AvcSpsHeadEnd::kBadChromaFormat;
  if (pstSps->u32ChromaFormatIdc == kAvcMaxChromaFormatIdc) {
    pstSps->bSeparateColourPlanes = r.read1() != 0;  // separate_colour_plane_flag
  }
  pstSps->u32BitDepthLumaMinus8 = r.ue();    // bit_depth_luma_minus8
  pstSps->u32BitDepthChromaMinus8 = r.ue();  // bit_depth_chroma_minus8
  return AvcSpsHeadEnd::kRead;
}

// The largest sps/vps_max_sub_layers_minus1 the syntax allows.
inline constexpr uint32_t kHevcMaxSubLayersMinus1 = 6;
inline constexpr uint32_t kHevcMaxChromaFormatIdc = 3;

struct HevcProfileTierLevel {
  uint8_t u8ProfileSpace = 0;
  uint8_t u8TierFlag = 0;
  uint8_t u8ProfileIdc = 0;
  uint32_t u32CompatibilityFlags = 0;
  uint64_t u64ConstraintFlags = 0; /* 48 bits */
  uint8_t u8LevelIdc = 0;
};

struct HevcSpsHead {
  uint32_t u32MaxSubLayersMinus1 = 0;
  uint32_t u32TemporalIdNesting = 0;
  HevcProfileTierLevel stPtl;
  uint32_t u32SpsId = 0;
  uint32_t u32ChromaFormatIdc = 0;
  bool bSeparateColourPlanes = false;
  uint32_t u32PicWidth = 0; /* in luma samples */
  uint32_t u32PicHeight = 0;
  std::array<uint32_t, 4> au32ConfWindow{}; /* left, right, top, bottom offsets */
  uint32_t u32BitDepthLumaMinus8 = 0;
  uint32_t u32BitDepthChromaMinus8 = 0;
  uint32_t u32Log2MaxPocLsbMinus4 = 0;
  uint32_t u32MaxNumReorderPics = 0; /* of the highest sub-layer */
  uint32_t u32Log2MinCbMinus3 = 0;
  uint32_t u32Log2DiffMaxMinCb = 0;
};

// Where the SPS head stopped: read whole, or at a value the rest of the
// syntax cannot be read after.
enum class HevcSpsHeadEnd { kRead, kBadSubLayers, kBadChromaFormat };

template <typename Reader>
void hevcReadProfileTierLevel(Reader& r, uint32_t u32MaxSubLayersMinus1, HevcProfileTierLevel* pstPtl) {
  pstPtl->u8ProfileSpace = static_cast<uint8_t>(r.read(2));
  pstPtl->u8TierFlag = static_cast<uint8_t>(r.read1());
  pstPtl->u8ProfileIdc = static_cast<uint8_t>(r.read(5));
  const uint32_t u32CompatHigh = r.read(16);
  const uint32_t u32CompatLow = r.read(16);
  pstPtl->u32CompatibilityFlags = (u32CompatHigh << 16) | u32CompatLow;
  uint64_t u64Constraint = 0;
  for (int i = 0; i < 3; ++i) u64Constraint = (u64Constraint << 16) | r.read(16);
  pstPtl->u64ConstraintFlags = u64Constraint;
  pstPtl->u8LevelIdc = static_cast<uint8_t>(r.read(8));
  if (u32MaxSubLayersMinus1 == 0) return;
  constexpr uint32_t kSubLayerSlots = 8;
  std::array<uint32_t, kSubLayerSlots> au32ProfilePresent{};
  std::array<uint32_t, kSubLayerSlots> au32LevelPresent{};
  for (uint32_t i = 0; i < u32MaxSubLayersMinus1; ++i) {
    au32ProfilePresent[i] = r.read1();  // sub_layer_profile_present_flag
    au32LevelPresent[i] = r.read1();    // sub_layer_level_present_flag
  }
  for (uint32_t i = u32MaxSubLayersMinus1; i < kSubLayerSlots; ++i) r.skip(2);  // reserved_zero_2bits
  for (uint32_t i = 0; i < u32MaxSubLayersMinus1; ++i) {
    if (au32ProfilePresent[i]) r.skip(88);  // sub-layer profile, tier and flags
    if (au32LevelPresent[i]) r.skip(8);     // sub_layer_level_idc
  }
}

// vps_video_parameter_set_rbsp up to its profile_tier_level; false for a
// vps_max_sub_layers_minus1 beyond the syntax (nothing after it is read).
template <typename Reader>
bool hevcReadVpsHead(Reader& r, HevcProfileTierLevel* pstPtl) {
  r.skip(4);                                         // vps_video_parameter_set_id
  r.skip(2);                                         // vps_base_layer_internal_flag, vps_base_layer_available_flag
  r.skip(6);                                         // vps_max_layers_minus1
  const uint32_t u32MaxSubLayersMinus1 = r.read(3);  // vps_max_sub_layers_minus1
  if (u32MaxSubLayersMinus1 > kHevcMaxSubLayersMinus1) return false;
  r.skip(17);  // vps_temporal_id_nesting_flag, vps_reserved_0xffff_16bits
  hevcReadProfileTierLevel(r, u32MaxSubLayersMinus1, pstPtl);
  return true;
}

// seq_parameter_set_rbsp up to log2_diff_max_min_luma_coding_block_size.
// Values are taken as read; each caller judges them by its own needs.
template <typename Reader>
HevcSpsHeadEnd hevcReadSpsHead(Reader& r, HevcSpsHead* pstSps) {
  r.skip(4);                                  // sps_video_parameter_set_id
  pstSps->u32MaxSubLayersMinus1 = r.read(3);  // sps_max_sub_layers_minus1
  if (pstSps->u32MaxSubLayersMinus1 > kHevcMaxSubLayersMinus1) return HevcSpsHeadEnd::kBadSubLayers;
  pstSps->u32TemporalIdNesting = r.read1();  // sps_temporal_id_nesting_flag
  hevcReadProfileTierLevel(r, pstSps->u32MaxSubLayersMinus1, &pstSps->stPtl);
  pstSps->u32SpsId = r.ue();            // sps_seq_parameter_set_id
  pstSps->u32ChromaFormatIdc = r.ue();  // chroma_format_idc
  if (pstSps->u32ChromaFormatIdc > kHevcMaxChromaFormatIdc) return HevcSpsHeadEnd::kBadChromaFormat;
  if (pstSps->u32ChromaFormatIdc == kHevcMaxChromaFormatIdc) {
    pstSps->bSeparateColourPlanes = r.read1() != 0;  // separate_colour_plane_flag
  }
  pstSps->u32PicWidth = r.ue();   // pic_width_in_luma_samples
  pstSps->u32PicHeight = r.ue();  // pic_height_in_luma_samples
  if (r.read1()) {                // conformance_window_flag
    for (uint32_t& u32Offset : pstSps->au32ConfWindow) u32Offset = r.ue();
  }
  pstSps->u32BitDepthLumaMinus8 = r.ue();      // bit_depth_luma_minus8
  pstSps->u32BitDepthChromaMinus8 = r.ue();    // bit_depth_chroma_minus8
  pstSps->u32Log2MaxPocLsbMinus4 = r.ue();     // log2_max_pic_order_cnt_lsb_minus4
  const uint32_t u32OrderingInfo = r.read1();  // sps_sub_layer_ordering_info_present_flag
  for (uint32_t i = u32OrderingInfo ? 0 : pstSps->u32MaxSubLayersMinus1; i <= pstSps->u32MaxSubLayersMinus1; ++i) {
    r.ue();                                 // sps_max_dec_pic_buffering_minus1
    pstSps->u32MaxNumReorderPics = r.ue();  // sps_max_num_reorder_pics
    r.ue();                                 // sps_max_latency_increase_plus1
  }
  pstSps->u32Log2MinCbMinus3 = r.ue();   // log2_min_luma_coding_block_size_minus3
  pstSps->u32Log2DiffMaxMinCb = r.ue();  // log2_diff_max_min_luma_coding_block_size
  return HevcSpsHeadEnd::kRead;
}

// The head of vui_parameters alike in H.264 and H.265, from
// aspect_ratio_info_present_flag to the chroma sample locations.
template <typename Reader>
void readVuiHead(Reader& r) {
  constexpr uint32_t kExtendedSar = 255;
  if (r.read1()) {                    // aspect_ratio_info_present_flag
    if (r.read(8) == kExtendedSar) {  // aspect_ratio_idc
      r.skip(32);                     // sar_width, sar_height
    }
  }
  if (r.read1()) {  // overscan_info_present_flag
    r.skip(1);      // overscan_appropriate_flag
  }
  if (r.read1()) {    // video_signal_type_present_flag
    r.skip(4);        // video_format, video_full_range_flag
    if (r.read1()) {  // colour_description_present_flag
      r.skip(24);     // colour_primaries, transfer_characteristics, matrix_coeffs
    }
  }
  if (r.read1()) {  // chroma_loc_info_present_flag
    r.ue();         // chroma_sample_loc_type_top_field
    r.ue();         // chroma_sample_loc_type_bottom_field
  }
}

struct HevcPpsHead {
  uint32_t u32PpsId = 0;
  uint32_t u32SpsId = 0;
  bool bDependentSliceSegments = false;
  bool bOutputFlagPresent = false;
  uint32_t u32ExtraSliceHeaderBits = 0;
};

// pic_parameter_set_rbsp up to num_extra_slice_header_bits; the reader then
// stands at sign_data_hiding_enabled_flag.
template <typename Reader>
void hevcReadPpsHead(Reader& r, HevcPpsHead* pstPps) {
  pstPps->u32PpsId = r.ue();                         // pps_pic_parameter_set_id
  pstPps->u32SpsId = r.ue();                         // pps_seq_parameter_set_id
  pstPps->bDependentSliceSegments = r.read1() != 0;  // dependent_slice_segments_enabled_flag
  pstPps->bOutputFlagPresent = r.read1() != 0;       // output_flag_present_flag
  pstPps->u32ExtraSliceHeaderBits = r.read(3);       // num_extra_slice_header_bits
}

#endif

#endif
