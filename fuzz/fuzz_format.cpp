// The audio and video format helpers on arbitrary headers, rates, channel
// counts and profile texts.
#include <cstring>

#include "codec/aac_config.h"
#include "codec/format_header.h"
#include "fuzz_support.h"

namespace {

// Low byte first: 80 BB 00 00 in hex gives 48000.
uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

void checkExtra(const uint8_t* pbyExtra, uint32_t u32ExtraSize, const fuzz::Bytes& header) {
  // With a size of 0 the pointer means nothing and is not looked at.
  if (u32ExtraSize == 0) return;
  // Extra data must point into the header itself, so it is valid just as long as the header buffer
  // is.
  fuzz::require(pbyExtra >= header.data() && pbyExtra + u32ExtraSize <= header.data() + header.size(),
                "extra data outside the header");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Six bytes go to rate, channels and selector, so at least two are left for the helper under
  // test.
  if (size < 8 || size > 4096) return 0;
  const uint32_t u32Rate = le32(data);
  const uint8_t u8Channels = data[4];
  const uint8_t u8Which = data[5];
  fuzz::Bytes rest(data + 6, data + size);
  MemCallbacks stMem = fuzz::memCallbacks();

  // The two lowest bits choose the helper; the whole byte is used again in the last case to vary a
  // rate.
  switch (u8Which % 4) {
    case 0: {
      WaveFormatRec stWave{};
      const int32_t s32Ret = mp4mux_set_wave_format(&stMem, rest.data(), static_cast<uint32_t>(rest.size()), &stWave);
      fuzz::require(s32Ret == 0, "wave format on a header");
      checkExtra(stWave.pbyExtra, stWave.u32ExtraSize, rest);
      break;
    }
    case 1: {
      BitmapFormatRec stBitmap{};
      const int32_t s32Ret =
          mp4mux_set_bitmap_format(&stMem, rest.data(), static_cast<uint32_t>(rest.size()), &stBitmap);
      // Unlike the wave helper, which must accept any header given here, this one may refuse its
      // input.
      fuzz::require(s32Ret == 0 || s32Ret == AV_ERR_INVALID_PARAMETER, "bitmap format result");
      checkExtra(stBitmap.pbyExtra, stBitmap.u32ExtraSize, rest);
      break;
    }
    case 2: {
      uint8_t aby[8] = {};
      uint32_t u32Len = 0;
      const int32_t s32Enc = AVCodec_AAC_OVU_EncDSI(u32Rate, u8Channels, aby, &u32Len);
      uint8_t abyPriv[8] = {};
      uint64_t u64Len = 0;
      const int32_t s32Priv = MakeAacPrivate(static_cast<int32_t>(u32Rate), u8Channels, abyPriv, &u64Len);
      // The builders report success differently, 0 from the first and 1 from the second, so the
      // outcomes are compared and not the values.
      fuzz::require((s32Enc == 0) == (s32Priv == 1), "the two AAC builders disagree on the rate");
      if (s32Enc == 0) {
        fuzz::require(u32Len == 2 && u64Len == 2 && memcmp(aby, abyPriv, 2) == 0, "AAC configurations differ");
      }
      break;
    }
    default: {
      AacProfileRec stProfile{};
      // At most one byte less than the field is copied into a zeroed struct, so the text stays
      // terminated.
      memcpy(stProfile.szProfile, rest.data(), std::min(rest.size(), sizeof(stProfile.szProfile) - 1));
      AacConfigRec stConfig{};
      stConfig.u32StreamRate = u32Rate;
      // The selector is at least 3 in this case, so the two rates always differ. A rate of 48000
      // with selector 3 gives 48000 ^ 3072 = 46976.
      stConfig.u32ConfigRate = u32Rate ^ (uint32_t{u8Which} << 10);
      stConfig.u32Channels = u8Channels;
      LastError stErr{};
      const int32_t s32Ret = mp4mux_aac_build_config(&stMem, &stErr, &stProfile, u32Rate >> 8, &stConfig);
      fuzz::require(s32Ret == 0 || s32Ret == AV_ERR_INSUFFICIENT_MEMORY, "AAC configuration result");
      // The built configuration belongs to the caller and has to be released before live blocks
      // are counted.
      stMem.pfnFree(stConfig.pbyConfig);
      break;
    }
  }
  fuzz::require(fuzz::memLiveBlocks() == 0, "format helper leaked a block");
  return 0;
}
