/*
 * Formats and prints error lines while logging is switched on, and supplies field writers that
 * report failures through the same route.
 */
#include "codec/codec_write.h"

#include <glib.h>
#include <glib/gprintf.h>

#include <cstdarg>

#include "bitstream/bs_write.h"
#include "common/mp4mux_error.h"
#include "common/mp4mux_log.h"

namespace {

// The text goes in as an argument, so a percent sign in it is not read as a format.
void fieldLine(int32_t s32Line, const char* pszText) { codecErrorLine(s32Line, "%s", pszText); }

}  // namespace

extern "C" {

void codecErrorLine(int32_t s32Line, const char* pszFormat, ...) {
  if (!bCodecErrorLog) {
    return;
  }
  char szLine[LAST_ERROR_TEXT_SIZE];
  va_list args;
  va_start(args, pszFormat);
  // Text longer than the buffer is cut off and still terminated.
  g_vsnprintf(szLine, sizeof(szLine), pszFormat, args);
  va_end(args);
  dprint_log(DPRINT_LEVEL_ERROR, CODEC_LOG_MODULE, s32Line, "%s", szLine);
  mp4mux_print("\n");
}

int32_t codecCopyRecord(Bitstream* pstBs, const uint8_t* pbyData, uint32_t u32Length, int32_t s32Line) {
  BsFieldWriter w = codecFields(pstBs);
  w.at(s32Line).bytes(pbyData, u32Length);  // the finished record
  return w.code();
}

}  // extern "C"

BsFieldWriter codecFields(Bitstream* pstBs) {
  BsFieldWriter w{pstBs, nullptr};
  w.pfnErrorLine = fieldLine;
  return w;
}
