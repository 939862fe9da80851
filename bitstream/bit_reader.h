/* Bit-level reader over a byte buffer, with Exp-Golomb codes. Uses the
 * first five fields of a Bitstream. */
#ifndef MP4MUX_BITSTREAM_BIT_READER_H
#define MP4MUX_BITSTREAM_BIT_READER_H

#include "bitstream/bs_types.h"

#ifdef __cplusplus
extern "C" {
#endif

void mp4mux_bs_init(Bitstream* pstBs, uint8_t* pbyBuf, uint32_t u32SizeInBits);
uint32_t mp4mux_bs_read(Bitstream* pstBs, uint32_t u32Bits);
uint32_t mp4mux_bs_show(Bitstream* pstBs, uint32_t u32Bits);
void mp4mux_bs_skip(Bitstream* pstBs, uint32_t u32Bits);
uint32_t mp4mux_bs_read1(Bitstream* pstBs);
uint32_t mp4mux_bs_show1(Bitstream* pstBs);
void mp4mux_bs_skip1(Bitstream* pstBs);
uint32_t mp4mux_bs_read_ue(Bitstream* pstBs);
int32_t mp4mux_bs_read_se(Bitstream* pstBs);
uint32_t mp4mux_bs_read_te(Bitstream* pstBs, int32_t s32Range);

#ifdef __cplusplus
}
#endif

#endif
