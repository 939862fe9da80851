/*
 * Packs the two-byte AAC audio specific configuration, and a five-byte form that adds an SBR
 * extension. Two builders take a rate that must match the sampling frequency table exactly and
 * emit AAC LC through writeLcConfig. The third picks the object type from a profile name, maps the
 * configured rate to an index by lower bounds, and stores the bytes in the record's own buffer,
 * which it resizes through the caller's reallocate callback. That builder also adjusts the
 * record's stream rate along the way.
 */
#include "codec/aac_config.h"

#include <array>

#include "common/mp4mux_common.h"

namespace {

// The configuration builder treats indexes 0 to 9 as lower bounds, then 10 and 11.
constexpr uint32_t kThresholdRates = 10;
constexpr uint32_t kIndex11025 = 10;
constexpr uint32_t kIndex8000 = 11;

constexpr uint32_t kObjectMain = 1;
constexpr uint32_t kObjectLc = 2;
constexpr uint32_t kObjectSsr = 3;
constexpr uint32_t kObjectLtp = 4;
constexpr uint32_t kObjectSbr = 5;

constexpr uint32_t kShortConfigSize = 2;
constexpr uint32_t kSbrConfigSize = 5;
constexpr uint32_t kSbrCoreRateLimit = 24000;
constexpr uint8_t kSyncExtensionHigh = 0x56;  // syncExtensionType 0x2B7 (11 bits) ...
constexpr uint8_t kSyncExtensionLow = 0xE5;   // ... then extensionAudioObjectType 5
constexpr uint8_t kSbrPresent = 0x80;

constexpr const char* kProfileMain = "MAIN";
constexpr const char* kProfileSsr = "SSR";
constexpr const char* kProfileLtp = "LTP";
constexpr const char* kProfileSbr = "sbr";
constexpr const char* kProfileLcSbr = "LC/sbr";

// Exact match only: 44100 gives 4, while 44000 gives -1. The 64-bit parameter lets a large rate be
// compared without being cut down first.
int32_t rateIndex(uint64_t u64Rate) {
  for (uint32_t i = 0; i < kAacSampleRates.size(); ++i) {
    if (kAacSampleRates[i] == u64Rate) {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

// AAC LC, the index in 4 bits, the channels in 4 bits, the three flags 0.
void writeLcConfig(uint32_t u32Index, uint8_t u8Channels, uint8_t* pbyOut) {
  // The 4-bit index straddles both bytes. For 44100 Hz stereo the index is 4, giving 2 << 3 | 2 =
  // 0x12 and then 0 | 2 << 3 = 0x10.
  pbyOut[0] = static_cast<uint8_t>(kObjectLc << 3 | u32Index >> 1);
  pbyOut[1] = static_cast<uint8_t>((u32Index & 1) << 7 | (u8Channels & 15) << 3);
}

// Returns the first table entry not above the rate, so unlisted rates still get an index: 50000
// gives 3 (48000), and 10000 falls through to 11.
uint32_t thresholdIndex(uint32_t u32Rate) {
  for (uint32_t i = 0; i < kThresholdRates; ++i) {
    if (u32Rate >= kAacSampleRates[i]) {
      return i;
    }
  }
  return u32Rate >= kAacSampleRates[kIndex11025] ? kIndex11025 : kIndex8000;
}

bool profileIs(const AacProfileRec* pstProfile, const char* pszName) {
  return mp4mux_strcmp(reinterpret_cast<const uint8_t*>(pstProfile->szProfile),
                       reinterpret_cast<const uint8_t*>(pszName)) == 0;
}

}  // namespace

extern "C" {

int32_t AVCodec_AAC_OVU_EncDSI(uint64_t u64SampleRate, uint8_t u8Channels, uint8_t* pbyOut, uint32_t* pu32OutLen) {
  const int32_t s32Index = rateIndex(u64SampleRate);
  // All checks come before the first store, so a failed call leaves both outputs untouched.
  if (s32Index < 0 || pbyOut == nullptr || pu32OutLen == nullptr) {
    return -1;
  }
  writeLcConfig(static_cast<uint32_t>(s32Index), u8Channels, pbyOut);
  *pu32OutLen = kShortConfigSize;
  return 0;
}

int32_t MakeAacPrivate(int32_t s32SampleRate, uint8_t u8Channels, uint8_t* pbyOut, uint64_t* pu64OutLen) {
  // A negative rate is turned away before the cast to unsigned.
  const int32_t s32Index = s32SampleRate < 0 ? -1 : rateIndex(static_cast<uint64_t>(s32SampleRate));
  if (s32Index < 0 || pbyOut == nullptr || pu64OutLen == nullptr) {
    return -1;
  }
  writeLcConfig(static_cast<uint32_t>(s32Index), u8Channels, pbyOut);
  *pu64OutLen = kShortConfigSize;
  return 1;
}

int32_t mp4mux_aac_build_config(MemCallbacks* pstMem, LastError* pstErr, const AacProfileRec* pstProfile,
                                uint32_t u32Rate, AacConfigRec* pstConfig) {
  if (pstMem == nullptr || pstErr == nullptr || pstProfile == nullptr || pstConfig == nullptr) {
    return AV_ERR_NULL_POINTER;
  }
  bool bRaised = false;
  // A requested rate above the stream rate asks for SBR. With a stream rate of 24000, a request
  // for 48000 stores 24000 as the core rate.
  if (u32Rate > pstConfig->u32StreamRate) {
    bRaised = true;
    pstConfig->u32StreamRate = u32Rate > kSbrCoreRateLimit ? u32Rate / 2 : u32Rate;
  }
  const uint32_t u32Index = thresholdIndex(pstConfig->u32ConfigRate);

  uint32_t u32Object = kObjectLc;
  uint32_t u32Size = kShortConfigSize;
  if (profileIs(pstProfile, kProfileMain)) {
    u32Object = kObjectMain;
  } else if (profileIs(pstProfile, kProfileSsr)) {
    u32Object = kObjectSsr;
  } else if (profileIs(pstProfile, kProfileLtp)) {
    u32Object = kObjectLtp;
  } else if (profileIs(pstProfile, kProfileSbr)) {
    // The rate only decides when no earlier name matched: MAIN, SSR, LTP and sbr keep the two-byte
    // form even when it was raised. Any other name means LC.
    u32Object = kObjectSbr;
  } else if (profileIs(pstProfile, kProfileLcSbr) || bRaised) {
    u32Size = kSbrConfigSize;
  }

  if (pstMem->pfnRealloc == nullptr) {
    return AV_ERR_NULL_POINTER;
  }
  // Held in a local first, so that a null result does not overwrite the record's pointer.
  auto* pbyConfig = static_cast<uint8_t*>(pstMem->pfnRealloc(pstConfig->pbyConfig, u32Size));
  if (pbyConfig == nullptr) {
    return mp4mux_set_last_error(AV_ERR_INSUFFICIENT_MEMORY, 0, "Insufficient memory to re-allocate (set_data_memory)",
                                 pstErr);
  }
  pstConfig->pbyConfig = pbyConfig;
  pbyConfig[0] = static_cast<uint8_t>(u32Object << 3 | u32Index >> 1);
  // The channel count is not masked here, so it has to be 0 to 15 to stay clear of the index bit.
  pbyConfig[1] = static_cast<uint8_t>((u32Index & 1) << 7 | pstConfig->u32Channels << 3);
  if (u32Size == kShortConfigSize) {
    return 0;
  }
  // Five-byte form only: a core rate of 24000 becomes 48000 again, the rate after SBR.
  if (pstConfig->u32StreamRate <= kSbrCoreRateLimit) {
    pstConfig->u32StreamRate *= 2;
  }
  // The extension index follows the configured rate, as the core index does.
  const uint32_t u32ExtIndex = thresholdIndex(pstConfig->u32ConfigRate);
  pbyConfig[2] = kSyncExtensionHigh;
  pbyConfig[3] = kSyncExtensionLow;
  // Presence flag, then the 4-bit index, then three zero bits: index 3 gives 0x80 | 0x18 = 0x98.
  pbyConfig[4] = static_cast<uint8_t>(kSbrPresent | u32ExtIndex << 3);
  return 0;
}

}  // extern "C"
