#include "codec/avcc.h"

#include <algorithm>
#include <array>

#include "codec/codec_write.h"
#include "codec/hevc_parse.h"
#include "codec/nal_scan.h"
#include "codec/param_set_syntax.h"
#include "codec/rbsp_reader.h"

namespace {

constexpr uint32_t kMinData = 7;
// Profile, compatibility and level are the three bytes after the NAL header.
constexpr uint32_t kMinSpsPayload = 4;
// Parameter-set lengths are 16-bit fields of the record.
constexpr uint32_t kMaxUnitLength = 0xFFFF;

constexpr uint32_t kConfigurationVersion = 1;
constexpr uint32_t kLengthSizeByte = 0xFF;  // reserved 111111, lengthSizeMinusOne 3
constexpr uint32_t kOneSpsByte = 0xE1;      // reserved 111, one SPS
constexpr uint32_t kOnePps = 1;

// Profiles whose record carries the chroma and bit-depth fields
// (ISO/IEC 14496-15): High, High 10, High 4:2:2 and the former High 4:4:4.
constexpr std::array<uint8_t, 4> kProfilesWithFormat = {100, 110, 122, 144};
constexpr uint32_t kReservedChromaFormat = 0xFC;  // reserved 111111, chroma_format
constexpr uint32_t kReservedBitDepth = 0xF8;      // reserved 11111, bit_depth_*_minus8
constexpr uint32_t kNoSpsExt = 0;                 // numOfSequenceParameterSetExt
constexpr uint32_t kMaxBitDepthMinus8 = 6;
// The fields read lie in the SPS bytes after the NAL header, profile,
// constraint flags and level: four Exp-Golomb codes and one flag, at most
// 4 * 65 + 1 bits even with the longest codes, escapes not counted. The
// reading starts at the profile byte, after the NAL header.
constexpr uint32_t kProfileByte = 1;
constexpr uint32_t kFormatFieldsStart = 4;
constexpr uint32_t kFormatFieldsBytes = 48;
constexpr uint32_t kReaderPadding = 16;

// Error lines, one per field of the record (the format fields share the
// line of the field before them).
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
  const uint32_t u32Skip = nalStartCodeSize(pbyUnit);
  return {pbyUnit + u32Skip, stSpan.u32Length > u32Skip ? stSpan.u32Length - u32Skip : 0};
}

struct SpsFormat {
  bool bPresent;  // the profile's record carries the fields
  uint32_t u32ChromaFormat;
  uint32_t u32BitDepthLumaMinus8;
  uint32_t u32BitDepthChromaMinus8;
};

// chroma_format_idc and the bit depths from the head of
// seq_parameter_set_data. False for a malformed or truncated SPS.
bool hasRecordFormat(uint32_t u32Profile) {
  return std::find(kProfilesWithFormat.begin(), kProfilesWithFormat.end(), u32Profile) != kProfilesWithFormat.end();
}

bool readSpsFormat(const Payload& stSps, SpsFormat* pstFormat) {
  *pstFormat = {false, 1, 0, 0};
  if (!hasRecordFormat(stSps.pbyData[kProfileByte])) {
    return true;
  }
  // Escapes are removed from the unit's head as a whole, so that one whose
  // zeros lie in the bytes before the fields is found too.
  std::array<uint8_t, kFormatFieldsStart + kFormatFieldsBytes + kReaderPadding> abyHead{};
  const uint32_t u32Take = std::min(stSps.u32Length, kFormatFieldsStart + kFormatFieldsBytes);
  const uint32_t u32Length = hevcUnescape(stSps.pbyData, u32Take, abyHead.data());
  if (u32Length <= kFormatFieldsStart) return false;
  RbspReader r(abyHead.data() + kProfileByte, u32Length - kProfileByte);
  AvcSpsHead stHead;
  if (avcReadSpsHead(r, hasRecordFormat, &stHead) != AvcSpsHeadEnd::kRead) return false;
  pstFormat->u32ChromaFormat = stHead.u32ChromaFormatIdc;
  pstFormat->u32BitDepthLumaMinus8 = stHead.u32BitDepthLumaMinus8;
  pstFormat->u32BitDepthChromaMinus8 = stHead.u32BitDepthChromaMinus8;
  pstFormat->bPresent = true;
  return r.ok() && pstFormat->u32BitDepthLumaMinus8 <= kMaxBitDepthMinus8 &&
         pstFormat->u32BitDepthChromaMinus8 <= kMaxBitDepthMinus8;
}

int32_t writeRecord(Bitstream* pstBs, const Payload& stSps, const Payload& stPps, const SpsFormat& stFormat) {
  BsFieldWriter w = codecFields(pstBs);
  w.at(kLineVersion).be8(kConfigurationVersion);         // configurationVersion
  w.at(kLineProfile).be8(stSps.pbyData[1]);              // AVCProfileIndication
  w.at(kLineCompat).be8(stSps.pbyData[2]);               // profile_compatibility
  w.at(kLineLevel).be8(stSps.pbyData[3]);                // AVCLevelIndication
  w.at(kLineLengthSize).be8(kLengthSizeByte);            // lengthSizeMinusOne
  w.at(kLineNumSps).be8(kOneSpsByte);                    // numOfSequenceParameterSets
  w.at(kLineSpsLength).be16(stSps.u32Length);            // sequenceParameterSetLength
  w.at(kLineSps).bytes(stSps.pbyData, stSps.u32Length);  // sequenceParameterSetNALUnit
  w.at(kLineNumPps).be8(kOnePps);                        // numOfPictureParameterSets
  w.at(kLinePpsLength).be16(stPps.u32Length);            // pictureParameterSetLength
  w.at(kLinePps).bytes(stPps.pbyData, stPps.u32Length);  // pictureParameterSetNALUnit
  if (!stFormat.bPresent) return w.code();
  w.be8(kReservedChromaFormat | stFormat.u32ChromaFormat);      // chroma_format
  w.be8(kReservedBitDepth | stFormat.u32BitDepthLumaMinus8);    // bit_depth_luma_minus8
  w.be8(kReservedBitDepth | stFormat.u32BitDepthChromaMinus8);  // bit_depth_chroma_minus8
  w.be8(kNoSpsExt);                                             // numOfSequenceParameterSetExt
  return w.code();
}

}  // namespace

extern "C" {

int32_t codecWriteAvcc(Bitstream* pstBs, const uint8_t* pbyData, uint32_t u32Length) {
  if (pstBs == nullptr) {
    return AV_ERR_NULL_POINTER;
  }
  if (pbyData == nullptr || u32Length < kMinData) {
    return 0;
  }
  if (!nalIsAnnexb(pbyData, u32Length)) {
    return codecCopyRecord(pstBs, pbyData, u32Length, kLineCopy);
  }
  NalUnitSpan stSpsSpan{};
  if (!nalFindUnit(pbyData, u32Length, NAL_CODEC_AVC, AVC_NAL_SPS, &stSpsSpan)) {
    return AV_ERR_FAIL;
  }
  const uint32_t u32Rest = stSpsSpan.u32Start + stSpsSpan.u32Length;
  NalUnitSpan stPpsSpan{};
  if (!nalFindUnit(pbyData + u32Rest, u32Length - u32Rest, NAL_CODEC_AVC, AVC_NAL_PPS, &stPpsSpan)) {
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
  SpsFormat stFormat{};
  if (!readSpsFormat(stSps, &stFormat)) {
    return AV_ERR_FAIL;
  }
  return writeRecord(pstBs, stSps, stPps, stFormat);
}

}  // extern "C"
