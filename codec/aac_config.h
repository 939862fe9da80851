/* Builders of the AAC audio specific configuration. */
#ifndef MP4MUX_CODEC_AAC_CONFIG_H
#define MP4MUX_CODEC_AAC_CONFIG_H

#include <stdint.h>

#include "bitstream/bs_types.h"
#include "common/mp4mux_error.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AAC_PROFILE_TEXT_SIZE 32

/* The encoder's description; only the profile text is read. */
typedef struct AacProfileRec {
  uint32_t au32Unused[3];
  char szProfile[AAC_PROFILE_TEXT_SIZE];
} AacProfileRec;

typedef struct AacConfigRec {
  uint32_t u32StreamRate;
  uint32_t u32ConfigRate;
  uint32_t u32Channels;
  uint8_t* pbyConfig; /* owned by the record, sized with the reallocate callback */
} AacConfigRec;

/* Two-byte AAC LC configuration for a table rate. 0 on success, -1 when the
 * rate is not an MPEG-4 sampling rate (nothing written then). */
int32_t AVCodec_AAC_OVU_EncDSI(uint64_t u64SampleRate, uint8_t u8Channels, uint8_t* pbyOut, uint32_t* pu32OutLen);

/* The same builder; 1 on success, -1 when the rate is not in the table. */
int32_t MakeAacPrivate(int32_t s32SampleRate, uint8_t u8Channels, uint8_t* pbyOut, uint64_t* pu64OutLen);

/* Configuration from a profile name, in the two-byte form or the five-byte
 * form with explicit SBR signalling. 0, AV_ERR_NULL_POINTER or
 * AV_ERR_INSUFFICIENT_MEMORY. */
int32_t mp4mux_aac_build_config(MemCallbacks* pstMem, LastError* pstErr, const AacProfileRec* pstProfile,
                                uint32_t u32Rate, AacConfigRec* pstConfig);

#ifdef __cplusplus
}

#include <array>

/* MPEG-4 audio sampling frequency table, by sampling frequency index 0 to 12. */
inline constexpr std::array<uint32_t, 13> kAacSampleRates = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                             22050, 16000, 12000, 11025, 8000,  7350};
#endif

#endif
