/*
 * Builds the HEVC decoder configuration record from an Annex B stream, or passes data that has no
 * leading start code to a plain copy. For a stream, it allocates a working record, locates the
 * three parameter sets, parses them to fill the summary fields and then serializes the fields,
 * followed by the sets themselves. The array entries point into the caller's data, which must
 * therefore stay in place until writing ends. Searching and parsing finish before the first write,
 * so a stream that cannot be described adds no record bytes to the output.
 */
#include "codec/hvcc.h"

#include "codec/codec_write.h"
#include "codec/hevc_parse.h"
#include "codec/nal_scan.h"

namespace {

constexpr uint32_t kMinData = 7;
// Each parameter set, start code included, must be longer than this.
constexpr uint32_t kMinUnitLength = 7;
constexpr uint32_t kNalHeaderSize = 2;
// NAL unit lengths are 16-bit fields of the record.
constexpr uint32_t kMaxUnitLength = 0xFFFF;
constexpr uint32_t kMaxMinSpatialSegmentation = 4096;

constexpr uint32_t kReservedMinSpatial = 0xF000;
// The mask fills the bits above the value: 0xFC leaves two low bits and 0xF8 three, so chroma
// format 1 is written as 0xFD and bit depth 10 (stored as 2) as 0xFA.
constexpr uint32_t kReservedParallelism = 0xFC;
constexpr uint32_t kReservedChromaFormat = 0xFC;
constexpr uint32_t kReservedBitDepth = 0xF8;
constexpr uint32_t kArrayCompleteShift = 7;
constexpr uint32_t kNalTypeMask = 0x3F;

// Error lines.
constexpr int32_t kLineCopy = 2006;
constexpr int32_t kLineVersion = 1427;
constexpr int32_t kLineProfile = 1435;
constexpr int32_t kLineVpsParse = 1862;
constexpr int32_t kLineSpsParse = 1870;
constexpr int32_t kLinePpsParse = 1876;
constexpr int32_t kLineRecord = 1882;

// This order fixes the search order, the order of arrays in the output and the index into the
// parse tables, so all of them must change together.
constexpr uint32_t kArrayTypes[HVCC_ARRAY_NUM] = {HEVC_NAL_VPS, HEVC_NAL_SPS, HEVC_NAL_PPS};

// The working record lives in memory of the instance for the call only.
class RecordMemory {
 public:
  explicit RecordMemory(MemCallbacks* pstMem) : pstMem_(pstMem) {
    // Both callbacks are required before allocating, since a block without a free function could
    // not be released. Either this or a failed allocation leaves get() null, which the caller has
    // to test.
    if (pstMem->pfnAlloc == nullptr || pstMem->pfnFree == nullptr) {
      return;
    }
    pstRec_ = static_cast<HvccRecord*>(pstMem->pfnAlloc(sizeof(HvccRecord)));
    if (pstRec_ == nullptr) {
      return;
    }
    // The fill callback is optional. Zeroing comes first because it would otherwise wipe the
    // starting values set by hevcRecordInit.
    if (pstMem->pfnFill != nullptr) {
      pstMem->pfnFill(pstRec_, 0, sizeof(HvccRecord));
    }
    hevcRecordInit(pstRec_);
  }
  ~RecordMemory() {
    if (pstRec_ != nullptr) {
      pstMem_->pfnFree(pstRec_);
    }
  }
  // A copy would free the same record twice.
  RecordMemory(const RecordMemory&) = delete;
  RecordMemory& operator=(const RecordMemory&) = delete;

  HvccRecord* get() const { return pstRec_; }

 private:
  MemCallbacks* pstMem_;
  HvccRecord* pstRec_ = nullptr;
};

// Finds VPS, SPS and PPS, each in the data after the previous one, and
// returns them without their start codes.
bool findParameterSets(const uint8_t* pbyData, uint32_t u32Length, HvccArray (&astArray)[HVCC_ARRAY_NUM]) {
  uint32_t u32From = 0;
  for (uint32_t k = 0; k < HVCC_ARRAY_NUM; ++k) {
    NalUnitSpan stSpan{};
    // The minimum counts the start code: a 7-byte span with a four-byte code still leaves 3 bytes,
    // so subtracting the two header bytes later cannot wrap below zero. In a run of units of one
    // type, the last one is taken.
    if (!nalFindUnit(pbyData + u32From, u32Length - u32From, NAL_CODEC_HEVC, kArrayTypes[k], &stSpan) ||
        stSpan.u32Length < kMinUnitLength) {
      return false;
    }
    // The span's start is relative to the searched remainder, hence the added u32From.
    const uint8_t* pbyUnit = pbyData + u32From + stSpan.u32Start;
    const uint32_t u32Skip = nalStartCodeSize(pbyUnit);
    const uint32_t u32UnitLength = stSpan.u32Length - u32Skip;
    // Checked before the narrowing cast below, which would turn 65536 into 0.
    if (u32UnitLength > kMaxUnitLength) {
      return false;
    }
    astArray[k].u8ArrayCompleteness = 1;
    astArray[k].u8NalUnitType = static_cast<uint8_t>(kArrayTypes[k]);
    astArray[k].u16NumNalus = 1;
    astArray[k].u16NalUnitLength = static_cast<uint16_t>(u32UnitLength);
    astArray[k].pbyNalUnit = pbyUnit + u32Skip;
    // Continues at the end of this span, so sets that come in another order, such as an SPS only
    // before the VPS, are not found.
    u32From += stSpan.u32Start + stSpan.u32Length;
  }
  return true;
}

int32_t parseParameterSets(MemCallbacks* pstMem, HvccRecord* pstRec, const HvccArray (&astArray)[HVCC_ARRAY_NUM]) {
  using ParseFn = int32_t (*)(MemCallbacks*, HvccRecord*, const uint8_t*, uint32_t);
  constexpr ParseFn kParse[HVCC_ARRAY_NUM] = {hevc_parse_vps, hevc_parse_sps, hevc_parse_pps};
  constexpr int32_t kLine[HVCC_ARRAY_NUM] = {kLineVpsParse, kLineSpsParse, kLinePpsParse};
  constexpr const char* kFormat[HVCC_ARRAY_NUM] = {"error(%d) in hevc_parse_vps", "error(%d) in hevc_parse_sps",
                                                   "error(%d) in hevc_parse_pps"};
  for (uint32_t k = 0; k < HVCC_ARRAY_NUM; ++k) {
    // The parsers get the payload without the NAL header, while the array entry keeps pointing at
    // the header for writing.
    const int32_t s32Ret = kParse[k](pstMem, pstRec, astArray[k].pbyNalUnit + kNalHeaderSize,
                                     astArray[k].u16NalUnitLength - kNalHeaderSize);
    if (s32Ret < 0) {
      codecErrorLine(kLine[k], kFormat[k], s32Ret);
      return s32Ret;
    }
  }
  return 0;
}

void writeArrays(BsFieldWriter& w, const HvccRecord* pstRec) {
  for (const HvccArray& stArray : pstRec->astArray) {
    // With completeness 1, the VPS gives 0x80 | 0x20 = 0xA0, the SPS 0xA1 and the PPS 0xA2.
    w.be8(stArray.u8ArrayCompleteness << kArrayCompleteShift |
          (stArray.u8NalUnitType & kNalTypeMask));          // array_completeness, NAL_unit_type
    w.be16(stArray.u16NumNalus);                            // numNalus
    w.be16(stArray.u16NalUnitLength);                       // nalUnitLength
    // Written with its NAL header and emulation prevention bytes, exactly as in the input.
    w.bytes(stArray.pbyNalUnit, stArray.u16NalUnitLength);  // nalUnit
  }
}

int32_t writeHvcc(Bitstream* pstBs, HvccRecord* pstRec) {
  uint32_t u32MinSpatial = pstRec->u16MinSpatialSegmentationIdc;
  // The starting value 4097 means no bound was seen. It becomes 0 here, which also clears the
  // parallelism type in the record and yields 0xF000 for the field.
  if (u32MinSpatial > kMaxMinSpatialSegmentation) {
    u32MinSpatial = 0;
  }
  // Without a segmentation bound no parallelism can be promised.
  if (u32MinSpatial == 0) {
    pstRec->u8ParallelismType = 0;
  }
  const uint64_t u64Constraint = pstRec->u64GeneralConstraintIndicatorFlags;
  BsFieldWriter w = codecFields(pstBs);
  w.at(kLineVersion).be8(pstRec->u8ConfigurationVersion);  // configurationVersion
  w.at(kLineProfile)
      .be8(pstRec->u8GeneralProfileSpace << 6 | pstRec->u8GeneralTierFlag << 5 |
           pstRec->u8GeneralProfileIdc);                      // general_profile_space, tier, profile_idc
  w.at(0).be32(pstRec->u32GeneralProfileCompatibilityFlags);  // general_profile_compatibility_flags
  w.be32(static_cast<uint32_t>(u64Constraint >> 16));         // general_constraint_indicator_flags 47..16
  w.be16(static_cast<uint32_t>(u64Constraint & 0xFFFF));      // general_constraint_indicator_flags 15..0
  w.be8(pstRec->u8GeneralLevelIdc);                           // general_level_idc
  w.be16(kReservedMinSpatial | u32MinSpatial);                // min_spatial_segmentation_idc
  w.be8(kReservedParallelism | pstRec->u8ParallelismType);    // parallelismType
  w.be8(kReservedChromaFormat | pstRec->u8ChromaFormat);      // chromaFormat
  w.be8(kReservedBitDepth | pstRec->u8BitDepthLumaMinus8);    // bitDepthLumaMinus8
  w.be8(kReservedBitDepth | pstRec->u8BitDepthChromaMinus8);  // bitDepthChromaMinus8
  w.be16(pstRec->u16AvgFrameRate);                            // avgFrameRate
  // For example, constant rate 0, one layer, nesting 1 and length size 3 give 8 | 4 | 3 = 0x0F.
  w.be8(pstRec->u8ConstantFrameRate << 6 | pstRec->u8NumTemporalLayers << 3 | pstRec->u8TemporalIdNested << 2 |
        pstRec->u8LengthSizeMinusOne);  // constantFrameRate, numTemporalLayers, temporalIdNested, lengthSizeMinusOne
  w.be8(pstRec->u8NumOfArrays);         // numOfArrays
  writeArrays(w, pstRec);               // arrays
  return w.code();
}

}  // namespace

extern "C" {

int32_t codecWriteHvcc(Bitstream* pstBs, MemCallbacks* pstMem, const uint8_t* pbyData, uint32_t u32Length) {
  if (pstBs == nullptr || pstMem == nullptr) {
    return AV_ERR_NULL_POINTER;
  }
  // Too little data counts as success with nothing written.
  if (pbyData == nullptr || u32Length < kMinData) {
    return 0;
  }
  if (!nalIsAnnexb(pbyData, u32Length)) {
    // The copy's own result is returned unchanged, unlike the failures below, which all become
    // AV_ERR_FAIL.
    return codecCopyRecord(pstBs, pbyData, u32Length, kLineCopy);
  }
  RecordMemory stMemory(pstMem);
  HvccRecord* pstRec = stMemory.get();
  if (pstRec == nullptr) {
    return AV_ERR_FAIL;
  }
  if (!findParameterSets(pbyData, u32Length, pstRec->astArray)) {
    return AV_ERR_FAIL;
  }
  if (parseParameterSets(pstMem, pstRec, pstRec->astArray) < 0) {
    return AV_ERR_FAIL;
  }
  pstRec->u8NumOfArrays = HVCC_ARRAY_NUM;
  const int32_t s32Ret = writeHvcc(pstBs, pstRec);
  if (s32Ret < 0) {
    codecErrorLine(kLineRecord, "error(%d) in write_hvcc", s32Ret);
    return AV_ERR_FAIL;
  }
  return 0;
}

}  // extern "C"
