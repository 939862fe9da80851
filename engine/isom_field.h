/* The box idiom of the engine: a box scope over the one field writer, the
 * box-layout trace line, the fixed box sizes and the time rounding. */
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

#include "bitstream/bs_fields.h"

/* Fixed box sizes shared by the box writers and the moov estimate of frame
 * intake, by header version. */
constexpr uint32_t kIsomEdtsSize[2] = {36, 48}; /* edts with an elst of one entry */
constexpr uint32_t kIsomElstSize[2] = {28, 40};

/* One box of moov or the file start, written as a scope: opening it writes
 * the size (or a placeholder of 0) and the type, the fields follow one by
 * one with the field writer's convention, and close() patches a placeholder
 * with the box's size. Every failure carries the current mark (pszMark);
 * the box's result is code(). */
/* The line of a box writer, which its trace line shows; a type apart so
 * that no size is taken for it. */
struct IsomAt {
  explicit constexpr IsomAt(int32_t s32At) : s32Line(s32At) {}
  int32_t s32Line;
};

struct IsomBox : BsFieldWriter {
  /* The box-layout trace is left out. */
  static constexpr uint32_t kNoTrace = UINT32_MAX;

  MuxInst* pstMuxInst;
  int64_t s64Start = -1; /* start of a box whose size close() patches */

  /* Fields only; a box may be opened later. */
  IsomBox(MuxInst* pstInst, const char* pszBoxMark);
  /* Opens a box whose size close() patches: a placeholder and the type. The
   * trace line shows it at depth u32Depth. */
  IsomBox(MuxInst* pstInst, const char* pszBoxMark, const char* pszType, uint32_t u32Depth,
          IsomAt stAt = IsomAt(__builtin_LINE()));
  /* Opens a box of known size: the size and the type. */
  IsomBox(MuxInst* pstInst, const char* pszBoxMark, const char* pszType, uint32_t u32Depth, uint32_t u32Size,
          IsomAt stAt = IsomAt(__builtin_LINE()));
  /* The same two for a type held as a four-character code in memory order. */
  IsomBox(MuxInst* pstInst, const char* pszBoxMark, uint32_t u32Code, uint32_t u32Depth,
          IsomAt stAt = IsomAt(__builtin_LINE()));
  IsomBox(MuxInst* pstInst, const char* pszBoxMark, uint32_t u32Code, uint32_t u32Depth, uint32_t u32Size,
          IsomAt stAt = IsomAt(__builtin_LINE()));

  bool open(const char* pszType, uint32_t u32Depth, IsomAt stAt = IsomAt(__builtin_LINE()));
  bool open(const char* pszType, uint32_t u32Depth, uint32_t u32Size, IsomAt stAt = IsomAt(__builtin_LINE()));
  bool id(const char* pszType); /* characters up to the terminator (write_box_id) */
  /* Patches the size of a box opened without one; code(). */
  int32_t close();
  /* The same, but a size field that has left the output window is handed
   * back in *pu32Later (0 when patched) for isomWriteLater(). */
  int32_t closeOrLater(uint32_t* pu32Later);

 private:
  /* The start of a box whose size is patched, and its placeholder. */
  bool placeholder();
  /* The trace of a box of known size, where it begins. */
  void traceHere(uint32_t u32Depth, const char* pszType, uint32_t u32Code, IsomAt stAt);
};

/* Writes a size that closeOrLater() handed back, once everything after the
 * box is written; the stream is written out and stays at the size field. */
int32_t isomWriteLater(MuxInst* pstMuxInst, int64_t s64Start, uint32_t u32Size);
#endif

#endif
