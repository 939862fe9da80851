/* Start-code input as ISO base media samples: every NAL unit of a frame
 * behind a 4-byte big-endian length. */
#ifndef MP4MUX_ENGINE_NAL_CHAIN_H
#define MP4MUX_ENGINE_NAL_CHAIN_H

#include <stdint.h>

#include "bitstream/bs_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The most bytes muxWriteNalChain can write for a frame of u32Length
 * bytes: a 3-byte start code before a 1-byte unit grows by one byte. */
uint64_t muxNalChainBound(uint32_t u32Length);

/* Writes the NAL units of a start-code frame to pstBs, each as a 4-byte
 * length and its bytes. Every start code ends the unit before it; bytes
 * before the first one are dropped, and so are the zero bytes before each
 * start code and at the end of the frame (trailing_zero_8bits: a NAL unit
 * never ends in 00), which leaves empty units out altogether. A frame
 * without a start code is one unit. Reads the frame once, in place.
 * Returns the number of bytes written, or the first failing write's
 * (negative) result, the bytes before it staying in the stream. */
int64_t muxWriteNalChain(Bitstream* pstBs, const uint8_t* pbyData, uint32_t u32Length);

#ifdef __cplusplus
}
#endif

#endif
