/* Field writing shared by the configuration-record writers: each write
 * that fails prints its error line under MP4M_CODEC while bCodecErrorLog is
 * set, and the first failure stops the record. */
#ifndef MP4MUX_CODEC_CODEC_WRITE_H
#define MP4MUX_CODEC_CODEC_WRITE_H

#include <stdint.h>

#include "bitstream/bs_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CODEC_LOG_MODULE "MP4M_CODEC"

/* Prints one error line (followed by a lone newline) while bCodecErrorLog is set. */
void codecErrorLine(int32_t s32Line, const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));

/* Copies a finished record unchanged; 0 or the write error. */
int32_t codecCopyRecord(Bitstream* pstBs, const uint8_t* pbyData, uint32_t u32Length, int32_t s32Line);

#ifdef __cplusplus
}

/* Writes fields in order until the first failure, whose code it keeps.
 * Each call names the line its failure is reported under; a line of 0
 * reports nothing (the caller reports the record's failure itself). */
struct CodecFieldWriter {
  Bitstream* pstBs;
  int32_t s32Ret = 0;

  bool be8(uint32_t u32Value, int32_t s32Line);
  bool be16(uint32_t u32Value, int32_t s32Line);
  bool be32(uint32_t u32Value, int32_t s32Line);
  bool bytes(const uint8_t* pbyData, uint32_t u32Length, int32_t s32Line);
};
#endif

#endif
