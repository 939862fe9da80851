/* Helpers of the moov box writers: a field writer that follows the engine's
 * failure convention, the box-layout trace line and the time rounding. */
#ifndef MP4MUX_ENGINE_ISOM_FIELD_H
#define MP4MUX_ENGINE_ISOM_FIELD_H

#include <stdint.h>

#include "bitstream/bs_types.h"
#include "engine/mux_inst.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ISOM_LOG_MODULE "MP4M_ISOM"

/* The largest duration a version 0 header holds; above it the 64-bit form is used. */
#define ISOM_MAX_DURATION32 0x7FFFFFFEu
/* value x scale at or above which a (value x scale + 500) / 1000 duration needs version 1. */
#define ISOM_VERSION1_PRODUCT 2147483646500ull

/* (value x scale + 500) / 1000: milliseconds to a box's timescale. */
uint64_t isomScaleMs(uint64_t u64Value, uint64_t u64Scale);
/* Header version for a duration of value milliseconds in the given scale. */
uint32_t isomDurationVersion(uint64_t u64Value, uint64_t u64Scale);

/* Current output position, or AV_ERR_NULL_POINTER recorded as "invalid bitstream". */
int64_t isomBoxStart(MuxInst* pstMuxInst);

/* Box trace "%s%s%s %8lld": the type after depth x 4 blanks, padded to 36 characters. */
void isomTraceBox(int32_t s32Line, uint32_t u32Depth, const char* pszType, int64_t s64Pos);
/* The same for a four-character code held in memory order. */
void isomTraceCode(int32_t s32Line, uint32_t u32Depth, uint32_t u32Code, int64_t s64Pos);
/* Level-5 error line of the box writers, followed by a lone newline. */
void isomErrorLine(int32_t s32Line, const char* pszText);

/* Appends a mark for a failed step (result < 0): the recorded code when the
 * writer has to stop, 0 when nothing was recorded and it carries on. */
int32_t isomStep(int64_t s64Result, const char* pszMark, LastError* pstErr);

#ifdef __cplusplus
}

/* Writes the fields of one box in order. A failed field appends the
 * current mark; once a code is recorded the remaining fields are skipped
 * and code() returns it, otherwise the box goes on as if the write had
 * succeeded. */
struct IsomFields {
  MuxInst* pstMuxInst;
  const char* pszMark;
  int32_t s32Code = 0;

  void be8(uint32_t u32Value);
  void be16(uint32_t u32Value);
  void be24(uint32_t u32Value);
  void be32(uint32_t u32Value);
  void be64(uint64_t u64Value);
  void id(const char* pszType);
  void code4(uint32_t u32Code); /* four characters in memory order */
  void bytes(const uint8_t* pbyData, uint32_t u32Length);
  void zeros(uint32_t u32Count);
  /* Applies the convention to the result of a sub-step the caller ran
   * while ok(): a failure appends the current mark. */
  void check(int64_t s64Result);
  bool ok() const { return s32Code >= 0; }
  int32_t code() const { return s32Code; }
};
#endif

#endif
