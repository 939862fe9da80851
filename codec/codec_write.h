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

#include "bitstream/bs_fields.h"

/* The field writer of the records: it stops at the first failing write and
 * keeps its code (the stream has recorded it; the records add no mark), and
 * reports it under the line given with at(). */
BsFieldWriter codecFields(Bitstream* pstBs);
#endif

#endif
