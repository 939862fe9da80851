/* Buffered stream: the read side. */
#ifndef MP4MUX_BITSTREAM_BS_READ_H
#define MP4MUX_BITSTREAM_BS_READ_H

#include "bitstream/bs_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Returns 0 to 255, or a negative error code. */
int32_t mp4mux_bs_read_1byte(Bitstream* pstBs);
/* Two bytes give 0 to 65535, so a negative result is an error. */
int32_t mp4mux_bs_read_be16(Bitstream* pstBs);
int32_t mp4mux_bs_read_le16(Bitstream* pstBs);
int32_t mp4mux_bs_read_be32(Bitstream* pstBs);
int32_t mp4mux_bs_read_le32(Bitstream* pstBs);
int64_t mp4mux_bs_read_be64(Bitstream* pstBs);
int64_t mp4mux_bs_read_le64(Bitstream* pstBs);
/* Returns s32DataLength, 0 for a length of 0 or less, or a negative error code. */
int32_t mp4mux_bs_read_bytes(Bitstream* pstBs, uint8_t* pbyData, int32_t s32DataLength);
int32_t mp4mux_bs_skip_bytes(Bitstream* pstBs, int32_t s32Count);
/* s64SeekPos counts from the start of the file. */
int32_t mp4mux_bs_fseek(Bitstream* pstBs, int64_t s64SeekPos);
int32_t mp4mux_bs_fseek_reset(Bitstream* pstBs, int64_t s64SeekPos);
int32_t mp4mux_bs_ready_cache(Bitstream* pstBs, int64_t s64SeekPos);

#ifdef __cplusplus
}
#endif

#endif
