/* The one writer of box and record fields: big-endian fields in order
 * through a stream, with the failure convention of the error trail. */
#ifndef MP4MUX_BITSTREAM_BS_FIELDS_H
#define MP4MUX_BITSTREAM_BS_FIELDS_H

#include <stdint.h>

#include "bitstream/bs_types.h"
#include "bitstream/bs_write.h"
#include "common/mp4mux_error.h"

#ifdef __cplusplus

/* A failed field appends the current mark to pstErr ("" appends nothing);
 * once a code is recorded there the remaining fields are skipped and code()
 * returns it, otherwise the writer goes on as if the write had succeeded.
 * Without an error record (pstErr null) the first failure stops the writer
 * and its code is kept. While s32Line is not 0, a failed field also hands
 * pfnErrorLine the text naming the write that failed. */
struct BsFieldWriter {
  Bitstream* pstBs;
  LastError* pstErr;
  const char* pszMark = "";
  int32_t s32Code = 0;
  void (*pfnErrorLine)(int32_t s32Line, const char* pszText) = nullptr;
  int32_t s32Line = 0;

  bool ok() const { return s32Code >= 0; }
  int32_t code() const { return s32Code; }

  /* The line the next failures are reported under (0: none). */
  BsFieldWriter& at(int32_t s32NewLine) {
    s32Line = s32NewLine;
    return *this;
  }

  /* Applies the convention to the result of a step the caller ran while
   * ok(); pszText names it for the error line. */
  bool check(int64_t s64Result, const char* pszText = "") {
    if (s64Result >= 0 || !ok()) return ok();
    if (s32Line != 0 && pfnErrorLine != nullptr) pfnErrorLine(s32Line, pszText);
    if (pstErr == nullptr) {
      s32Code = static_cast<int32_t>(s64Result);
      return false;
    }
    const int32_t s32Recorded = mp4mux_add_err_string(pszMark, pstErr);
    s32Code = s32Recorded < 0 ? s32Recorded : 0;
    return ok();
  }

  bool be8(uint32_t u32Value) { return ok() && check(mp4mux_bs_write_be8(pstBs, u32Value), "failed in bs_write_be8"); }
  bool be16(uint32_t u32Value) {
    return ok() && check(mp4mux_bs_write_be16(pstBs, u32Value), "failed in av_bs_write_be16");
  }
  bool be24(uint32_t u32Value) { return ok() && check(mp4mux_bs_write_be24(pstBs, u32Value)); }
  bool be32(uint32_t u32Value) {
    return ok() && check(mp4mux_bs_write_be32(pstBs, u32Value), "failed in av_bs_write_be32");
  }
  bool be64(uint64_t u64Value) { return ok() && check(mp4mux_bs_write_be64(pstBs, u64Value)); }
  /* A four-character code in memory order, which a little-endian word gives. */
  bool code4(uint32_t u32Code) { return ok() && check(mp4mux_bs_write_le32(pstBs, u32Code)); }
  bool zeros(uint32_t u32Count) {
    for (uint32_t i = 0; i < u32Count && ok(); ++i) be8(0);
    return ok();
  }
  bool bytes(const uint8_t* pbyData, uint32_t u32Length) {
    // The stream takes signed 32-bit lengths.
    constexpr uint32_t kMaxPiece = 1u << 30;
    while (ok() && u32Length != 0) {
      const uint32_t u32Piece = u32Length < kMaxPiece ? u32Length : kMaxPiece;
      check(mp4mux_bs_write_bytes(pstBs, pbyData, static_cast<int32_t>(u32Piece)), "failed in av_bs_write_bytes");
      pbyData += u32Piece;
      u32Length -= u32Piece;
    }
    return ok();
  }
};

#endif

#endif
