/* Buffered stream: opening, closing and the write side. */
#ifndef MP4MUX_BITSTREAM_BS_WRITE_H
#define MP4MUX_BITSTREAM_BS_WRITE_H

#include "bitstream/bs_types.h"

#ifdef __cplusplus
extern "C" {
#endif

int32_t mp4mux_open_bitstream_set(Bitstream* pstBs, uint32_t u32CacheSize, void* pvFile, const char* pszFileName,
                                  BsCallbacks* pstCallbacks, LastError* pstLastError, uint32_t u32Flags);
int32_t mp4mux_open_bitstream(Bitstream* pstBs, int32_t s32CacheSize, void* pvFile);
int32_t mp4mux_open_bitstream_from_external_memory(Bitstream* pstBs, uint8_t* pbyCache, uint32_t u32CacheSize,
                                                   void* pvFile);
void mp4mux_close_bitstream(Bitstream* pstBs);
int32_t mp4mux_close_bitstream_from_external_memory(Bitstream* pstBs);

int32_t mp4mux_bs_write_1byte(Bitstream* pstBs, const uint8_t* pbyByte);
int32_t mp4mux_bs_write_bytes(Bitstream* pstBs, const uint8_t* pbyData, int32_t s32Length);
int32_t mp4mux_bs_write_be8(Bitstream* pstBs, uint32_t u32Value);
int32_t mp4mux_bs_write_be16(Bitstream* pstBs, uint32_t u32Value);
int32_t mp4mux_bs_write_le16(Bitstream* pstBs, uint32_t u32Value);
int32_t mp4mux_bs_write_be24(Bitstream* pstBs, uint32_t u32Value);
int32_t mp4mux_bs_write_le24(Bitstream* pstBs, uint32_t u32Value);
int32_t mp4mux_bs_write_be32(Bitstream* pstBs, uint32_t u32Value);
int32_t mp4mux_bs_write_le32(Bitstream* pstBs, uint32_t u32Value);
int32_t mp4mux_bs_write_be64(Bitstream* pstBs, uint64_t u64Value);
int32_t mp4mux_bs_write_flush(Bitstream* pstBs);
int32_t mp4mux_bs_write_fseek(Bitstream* pstBs, int64_t s64SeekPos);
int32_t mp4mux_bs_write_fseek_reset(Bitstream* pstBs, int64_t s64SeekPos);
int64_t mp4mux_bs_file_pos(Bitstream* pstBs);

/* End of what the stream holds: the file part before the window and what
 * the window holds, written out or not. */
int64_t mp4mux_bs_write_end(Bitstream* pstBs);
/* Drops whatever the window holds and continues the stream at s64Pos,
 * seeking the file there: for a stream whose window can no longer be
 * written out. 0, or the seek's negative result. */
int32_t mp4mux_bs_write_discard(Bitstream* pstBs, int64_t s64Pos);
/* The error number (errno) the last short write of this thread left, and
 * forgets it; 0 when there was none. */
int32_t mp4mux_bs_take_write_errno(void);

#ifdef __cplusplus
}
#endif

#endif
