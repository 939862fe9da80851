/* Frame intake: one encoded frame of one track into mdat and its entries
 * into the track's sample tables (MuxPutOneFrame, declared with the other
 * instance operations). */
#ifndef MP4MUX_ENGINE_MUX_FRAME_H
#define MP4MUX_ENGINE_MUX_FRAME_H

#include <stdint.h>

#include "engine/mux_ops.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The 2-byte AAC Low Complexity audio specific configuration for a rate of
 * the MPEG-4 sampling frequency table; 0 when the rate is not in it. */
int32_t mux_aac_lc_config(uint32_t u32SampleRate, uint32_t u32Channels, uint8_t abyConfig[2]);

#ifdef __cplusplus
}
#endif

#endif
