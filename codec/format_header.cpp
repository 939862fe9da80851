/*
 * Reads wave and bitmap headers byte by byte as little-endian values, so the input needs no
 * alignment. Both readers check the lengths, clear the caller's record and then fill it, so a
 * header that is turned away leaves the record as it was. Extra bytes are referenced inside the
 * input, which must therefore outlive the record's use of them. The wave reader finally rewrites
 * plain PCM to one uniform description.
 */
#include "codec/format_header.h"

#include "common/mp4mux_error.h"

namespace {

// Wave format header: 18 bytes, then cbSize extra bytes.
constexpr uint32_t kWaveMinRead = 16;
constexpr uint32_t kWaveHeaderSize = 18;
constexpr uint32_t kWaveTagOffset = 0;
constexpr uint32_t kWaveChannelsOffset = 2;
constexpr uint32_t kWaveRateOffset = 4;
constexpr uint32_t kWaveAvgBytesOffset = 8;
constexpr uint32_t kWaveBlockAlignOffset = 12;
constexpr uint32_t kWaveBitsOffset = 14;
constexpr uint32_t kWaveCbSizeOffset = 16;
constexpr uint32_t kFormatTagPcm = 1;
// Tags above this one (the extensible format among them) may carry plain PCM.
constexpr uint32_t kFormatTagPcmLike = 0x2000;

// Bitmap information header: 40 bytes, larger headers carry extra bytes.
constexpr uint32_t kBitmapMinRead = 4;
constexpr uint32_t kBitmapHeaderSize = 40;
constexpr uint32_t kBitmapWidthOffset = 4;
constexpr uint32_t kBitmapHeightOffset = 8;
constexpr uint32_t kBitmapCompressionOffset = 16;

uint32_t le16(const uint8_t* pby) { return static_cast<uint32_t>(pby[0]) | static_cast<uint32_t>(pby[1]) << 8; }

uint32_t le32(const uint8_t* pby) { return le16(pby) | le16(pby + 2) << 16; }

template <typename Rec>
void clearRecord(const MemCallbacks* pstMem, Rec* pstRec) {
  // The extra bytes belong to the caller's header buffer: only the reference goes.
  pstRec->pbyExtra = nullptr;
  // Either branch leaves every field zero, so fields a reader does not set, such as the extra
  // size, read as 0.
  if (pstMem->pfnFill != nullptr) {
    pstMem->pfnFill(pstRec, 0, sizeof(Rec));
  } else {
    *pstRec = Rec{};
  }
}

// Tag 1 is accepted as it stands; a high tag must also have sizes that agree. Stereo 16-bit at
// 48000 Hz gives 32 bits per frame, so block align must be 4 and the byte rate 192000.
bool isPlainPcm(const WaveFormatRec* pstRec) {
  if (pstRec->u32FormatTag == kFormatTagPcm) {
    return true;
  }
  const uint32_t u32Bits = pstRec->u32Channels * pstRec->u32BitsPerSample;
  return pstRec->u32FormatTag > kFormatTagPcmLike && pstRec->u32BlockAlign != 0 && pstRec->u32AvgBytesPerSec != 0 &&
         pstRec->u32BlockAlign == u32Bits / 8 && pstRec->u32AvgBytesPerSec == u32Bits * pstRec->u32SamplesPerSec / 8;
}

// Rounds samples up to whole bytes and derives the sizes again: 20-bit stereo at 48000 Hz becomes
// 24 bits, block align 6 and 288000 bytes per second.
void normalisePcm(WaveFormatRec* pstRec) {
  const uint32_t u32Bits = (pstRec->u32BitsPerSample + 7) / 8 * 8;
  pstRec->u32FormatTag = kFormatTagPcm;
  pstRec->u32BitsPerSample = u32Bits;
  pstRec->u32BlockAlign = u32Bits * pstRec->u32Channels / 8;
  pstRec->u32AvgBytesPerSec = pstRec->u32Channels * pstRec->u32SamplesPerSec * u32Bits / 8;
}

}  // namespace

extern "C" {

int32_t mp4mux_set_wave_format(MemCallbacks* pstMem, const uint8_t* pbyData, uint32_t u32Length,
                               WaveFormatRec* pstFormat) {
  if (pstMem == nullptr) {
    return AV_ERR_NULL_POINTER;
  }
  // Tested before the other pointers, so short input returns 0 even when they are null.
  if (u32Length < kWaveMinRead) {
    return 0;
  }
  if (pstFormat == nullptr || pbyData == nullptr) {
    return AV_ERR_NULL_POINTER;
  }
  clearRecord(pstMem, pstFormat);
  pstFormat->u32FormatTag = le16(pbyData + kWaveTagOffset);
  pstFormat->u32Channels = le16(pbyData + kWaveChannelsOffset);
  pstFormat->u32SamplesPerSec = le32(pbyData + kWaveRateOffset);
  pstFormat->u32AvgBytesPerSec = le32(pbyData + kWaveAvgBytesOffset);
  pstFormat->u32BlockAlign = le16(pbyData + kWaveBlockAlignOffset);
  pstFormat->u32BitsPerSample = le16(pbyData + kWaveBitsOffset);
  if (u32Length > kWaveHeaderSize) {
    const uint32_t u32CbSize = le16(pbyData + kWaveCbSizeOffset);
    // A size that runs past the input is ignored and the record keeps no extra data: with 20 bytes
    // given, a size of 2 is taken and 4 is not.
    if (u32CbSize > 0 && u32CbSize <= u32Length - kWaveHeaderSize) {
      pstFormat->pbyExtra = pbyData + kWaveHeaderSize;
      pstFormat->u32ExtraSize = u32CbSize;
    }
  }
  if (isPlainPcm(pstFormat)) {
    normalisePcm(pstFormat);
  }
  return 0;
}

int32_t mp4mux_set_bitmap_format(MemCallbacks* pstMem, const uint8_t* pbyData, uint32_t u32Length,
                                 BitmapFormatRec* pstFormat) {
  if (pstMem == nullptr) {
    return AV_ERR_NULL_POINTER;
  }
  if (u32Length < kBitmapMinRead) {
    return 0;
  }
  if (pstFormat == nullptr || pbyData == nullptr) {
    return AV_ERR_NULL_POINTER;
  }
  const uint32_t u32HeaderSize = le32(pbyData);
  // This comes before the minimum size test, so a truncated header returns 0 whatever size it
  // states.
  if (u32Length < u32HeaderSize) {
    return 0;
  }
  // A header smaller than its fixed fields cannot be read.
  if (u32HeaderSize < kBitmapHeaderSize) {
    return AV_ERR_INVALID_PARAMETER;
  }
  clearRecord(pstMem, pstFormat);
  pstFormat->u32Width = le32(pbyData + kBitmapWidthOffset);
  // A negative height marks a top-down bitmap; the record keeps the size.
  const uint32_t u32Height = le32(pbyData + kBitmapHeightOffset);
  // Negated as unsigned, which is defined for every value: 0xFFFFFF38 (-200) becomes 200.
  pstFormat->u32Height = static_cast<int32_t>(u32Height) < 0 ? 0u - u32Height : u32Height;
  pstFormat->u32Compression = le32(pbyData + kBitmapCompressionOffset);
  // The size is at least 40 here, so the subtraction cannot wrap; a 44-byte header leaves 4 extra
  // bytes.
  if (u32HeaderSize != kBitmapHeaderSize) {
    pstFormat->pbyExtra = pbyData + kBitmapHeaderSize;
    pstFormat->u32ExtraSize = u32HeaderSize - kBitmapHeaderSize;
  }
  return 0;
}

}  // extern "C"
