#include "codec/codec_write.h"

#include <glib.h>
#include <glib/gprintf.h>

#include <algorithm>
#include <cstdarg>

#include "bitstream/bs_write.h"
#include "common/mp4mux_error.h"
#include "common/mp4mux_log.h"

namespace {

constexpr const char* kTextBe8 = "failed in bs_write_be8";
constexpr const char* kTextBe16 = "failed in av_bs_write_be16";
constexpr const char* kTextBe32 = "failed in av_bs_write_be32";
constexpr const char* kTextBytes = "failed in av_bs_write_bytes";
// The stream takes signed 32-bit lengths.
constexpr uint32_t kMaxChunk = 1u << 30;

int32_t writeAll(Bitstream* pstBs, const uint8_t* pbyData, uint32_t u32Length) {
  while (u32Length > 0) {
    const uint32_t u32Chunk = std::min(u32Length, kMaxChunk);
    const int32_t s32Ret = mp4mux_bs_write_bytes(pstBs, pbyData, static_cast<int32_t>(u32Chunk));
    if (s32Ret < 0) {
      return s32Ret;
    }
    pbyData += u32Chunk;
    u32Length -= u32Chunk;
  }
  return 0;
}

bool keep(CodecFieldWriter& w, int32_t s32Ret, int32_t s32Line, const char* pszText) {
  if (s32Ret >= 0) {
    return true;
  }
  w.s32Ret = s32Ret;
  if (s32Line > 0) {
    codecErrorLine(s32Line, "%s", pszText);
  }
  return false;
}

}  // namespace

extern "C" {

void codecErrorLine(int32_t s32Line, const char* pszFormat, ...) {
  if (!bCodecErrorLog) {
    return;
  }
  char szLine[LAST_ERROR_TEXT_SIZE];
  va_list args;
  va_start(args, pszFormat);
  g_vsnprintf(szLine, sizeof(szLine), pszFormat, args);
  va_end(args);
  dprint_log(DPRINT_LEVEL_ERROR, CODEC_LOG_MODULE, s32Line, "%s", szLine);
  mp4mux_print("\n");
}

int32_t codecCopyRecord(Bitstream* pstBs, const uint8_t* pbyData, uint32_t u32Length, int32_t s32Line) {
  const int32_t s32Ret = writeAll(pstBs, pbyData, u32Length);
  if (s32Ret < 0) {
    codecErrorLine(s32Line, "%s", kTextBytes);
  }
  return s32Ret;
}

}  // extern "C"

bool CodecFieldWriter::be8(uint32_t u32Value, int32_t s32Line) {
  return s32Ret >= 0 && keep(*this, mp4mux_bs_write_be8(pstBs, u32Value), s32Line, kTextBe8);
}

bool CodecFieldWriter::be16(uint32_t u32Value, int32_t s32Line) {
  return s32Ret >= 0 && keep(*this, mp4mux_bs_write_be16(pstBs, u32Value), s32Line, kTextBe16);
}

bool CodecFieldWriter::be32(uint32_t u32Value, int32_t s32Line) {
  return s32Ret >= 0 && keep(*this, mp4mux_bs_write_be32(pstBs, u32Value), s32Line, kTextBe32);
}

bool CodecFieldWriter::bytes(const uint8_t* pbyData, uint32_t u32Length, int32_t s32Line) {
  return s32Ret >= 0 && keep(*this, writeAll(pstBs, pbyData, u32Length), s32Line, kTextBytes);
}
