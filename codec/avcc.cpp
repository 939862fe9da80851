#include "codec/avcc.h"

#include "codec/codec_write.h"
#include "codec/nal_scan.h"

namespace {

constexpr uint32_t kMinData = 7;
// Profile, compatibility and level are the three bytes after the NAL header.
constexpr uint32_t kMinSpsPayload = 4;
// Parameter-set lengths are 16-bit fields of the record.
constexpr uint32_t kMaxUnitLength = 0xFFFF;

constexpr uint32_t kConfigurationVersion = 1;
constexpr uint32_t kLengthSizeByte = 0xFF;   // reserved 111111, lengthSizeMinusOne 3
constexpr uint32_t kOneSpsByte = 0xE1;       // reserved 111, one SPS
constexpr uint32_t kOnePps = 1;

// Error lines, one per field of the record.
constexpr int32_t kLineCopy = 2153;
constexpr int32_t kLineVersion = 2136;
constexpr int32_t kLineProfile = 2137;
constexpr int32_t kLineCompat = 2138;
constexpr int32_t kLineLevel = 2139;
constexpr int32_t kLineLengthSize = 2140;
constexpr int32_t kLineNumSps = 2141;
constexpr int32_t kLineSpsLength = 2143;
constexpr int32_t kLineSps = 2144;
constexpr int32_t kLineNumPps = 2147;
constexpr int32_t kLinePpsLength = 2148;
constexpr int32_t kLinePps = 2149;

struct Payload {
  const uint8_t* pbyData;
  uint32_t u32Length;
};

// The unit without its start code.
Payload payloadOf(const uint8_t* pbyData, const NalUnitSpan& stSpan) {
  const uint8_t* pbyUnit = pbyData + stSpan.u32Start;
  const uint32_t u32Skip = nal_start_code_size(pbyUnit);
  return {pbyUnit + u32Skip, stSpan.u32Length > u32Skip ? stSpan.u32Length - u32Skip : 0};
}

int32_t writeRecord(Bitstream* pstBs, const Payload& stSps, const Payload& stPps) {
  CodecFieldWriter w{pstBs};
  (void)(w.be8(kConfigurationVersion, kLineVersion) &&   // configurationVersion
      w.be8(stSps.pbyData[1], kLineProfile) &&           // AVCProfileIndication
      w.be8(stSps.pbyData[2], kLineCompat) &&            // profile_compatibility
      w.be8(stSps.pbyData[3], kLineLevel) &&             // AVCLevelIndication
      w.be8(kLengthSizeByte, kLineLengthSize) &&         // lengthSizeMinusOne
      w.be8(kOneSpsByte, kLineNumSps) &&                 // numOfSequenceParameterSets
      w.be16(stSps.u32Length, kLineSpsLength) &&         // sequenceParameterSetLength
      w.bytes(stSps.pbyData, stSps.u32Length, kLineSps) &&  // sequenceParameterSetNALUnit
      w.be8(kOnePps, kLineNumPps) &&                     // numOfPictureParameterSets
      w.be16(stPps.u32Length, kLinePpsLength) &&         // pictureParameterSetLength
      w.bytes(stPps.pbyData, stPps.u32Length, kLinePps));  // pictureParameterSetNALUnit
  return w.s32Ret;
}

}  // namespace

extern "C" {

int32_t WriteBoxAvcc(MuxInst* pstMuxInst, const uint8_t* pbyData, uint32_t u32Length) {
  if (pstMuxInst == nullptr) {
    return AV_ERR_NULL_POINTER;
  }
  if (pbyData == nullptr || u32Length < kMinData) {
    return 0;
  }
  if (!nal_is_annexb(pbyData, u32Length)) {
    return codec_copy_record(pstMuxInst->pstBs, pbyData, u32Length, kLineCopy);
  }
  NalUnitSpan stSpsSpan{};
  if (!nal_find_unit(pbyData, u32Length, NAL_CODEC_AVC, AVC_NAL_SPS, &stSpsSpan)) {
    return AV_ERR_FAIL;
  }
  const uint32_t u32Rest = stSpsSpan.u32Start + stSpsSpan.u32Length;
  NalUnitSpan stPpsSpan{};
  if (!nal_find_unit(pbyData + u32Rest, u32Length - u32Rest, NAL_CODEC_AVC, AVC_NAL_PPS, &stPpsSpan)) {
    return AV_ERR_FAIL;
  }
  stPpsSpan.u32Start += u32Rest;
  const Payload stSps = payloadOf(pbyData, stSpsSpan);
  const Payload stPps = payloadOf(pbyData, stPpsSpan);
  // A truncated SPS would lend its profile and level bytes from whatever follows it.
  if (stSps.u32Length < kMinSpsPayload || stPps.u32Length == 0 || stSps.u32Length > kMaxUnitLength ||
      stPps.u32Length > kMaxUnitLength) {
    return AV_ERR_FAIL;
  }
  return writeRecord(pstMuxInst->pstBs, stSps, stPps);
}

}  // extern "C"
