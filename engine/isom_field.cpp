#include "engine/isom_field.h"

#include <glib.h>
#include <glib/gprintf.h>

#include <array>
#include <cstring>

#include "bitstream/bs_write.h"
#include "common/mp4mux_log.h"
#include "engine/box_write.h"

namespace {

constexpr uint32_t kIndentBlanks = 4;
constexpr uint32_t kTraceColumns = 36;
constexpr uint64_t kMsPerSecond = 1000;

// The blanks of one trace line: indentation before the type, padding after it.
void traceLine(int32_t s32Line, uint32_t u32Depth, const char* pszType, int64_t s64Pos) {
  const uint32_t u32Indent = u32Depth * kIndentBlanks;
  const uint32_t u32Used = u32Indent + static_cast<uint32_t>(strlen(pszType));
  const uint32_t u32Pad = u32Used < kTraceColumns ? kTraceColumns - u32Used : 0;
  std::array<char, kTraceColumns + 1> szIndent{};
  std::array<char, kTraceColumns + 1> szPad{};
  for (uint32_t i = 0; i < u32Indent && i < kTraceColumns; ++i) szIndent[i] = ' ';
  for (uint32_t i = 0; i < u32Pad; ++i) szPad[i] = ' ';
  dprint_log(DPRINT_LEVEL_BOX, ISOM_LOG_MODULE, s32Line, "%s%s%s %8lld", szIndent.data(), pszType, szPad.data(),
             static_cast<long long>(s64Pos));
  mp4mux_print("\n");
}

}  // namespace

extern "C" {

uint64_t isomScaleMs(uint64_t u64Value, uint64_t u64Scale) {
  return (u64Value * u64Scale + kMsPerSecond / 2) / kMsPerSecond;
}

uint32_t isomDurationVersion(uint64_t u64Value, uint64_t u64Scale) {
  return u64Value * u64Scale >= ISOM_VERSION1_PRODUCT ? 1 : 0;
}

int64_t isomBoxStart(MuxInst* pstMuxInst) {
  const int64_t s64Pos = mp4mux_bs_file_pos(pstMuxInst->pstBs);
  if (s64Pos < 0) {
    return mp4mux_set_last_error(AV_ERR_NULL_POINTER, 0, "invalid bitstream", &pstMuxInst->stLastError);
  }
  return s64Pos;
}

void isomTraceBox(int32_t s32Line, uint32_t u32Depth, const char* pszType, int64_t s64Pos) {
  if (bIsomTraceLog) {
    traceLine(s32Line, u32Depth, pszType, s64Pos);
  }
}

void isomTraceCode(int32_t s32Line, uint32_t u32Depth, uint32_t u32Code, int64_t s64Pos) {
  if (bIsomTraceLog) {
    const std::array<char, 5> szCode{static_cast<char>(u32Code & 0xFF), static_cast<char>((u32Code >> 8) & 0xFF),
                                     static_cast<char>((u32Code >> 16) & 0xFF),
                                     static_cast<char>((u32Code >> 24) & 0xFF), '\0'};
    traceLine(s32Line, u32Depth, szCode.data(), s64Pos);
  }
}

void isomErrorLine(int32_t s32Line, const char* pszText) {
  if (bIsomErrorLog) {
    dprint_log(DPRINT_LEVEL_ERROR, ISOM_LOG_MODULE, s32Line, "%s", pszText);
    mp4mux_print("\n");
  }
}

int32_t isomStep(int64_t s64Result, const char* pszMark, LastError* pstErr) {
  if (s64Result >= 0) {
    return 0;
  }
  const int32_t s32Code = mp4mux_add_err_string(pszMark, pstErr);
  return s32Code < 0 ? s32Code : 0;
}

}  // extern "C"

void IsomFields::check(int64_t s64Result) {
  if (s32Code >= 0) {
    s32Code = isomStep(s64Result, pszMark, &pstMuxInst->stLastError);
  }
}

void IsomFields::be8(uint32_t u32Value) {
  if (ok()) check(mp4mux_bs_write_be8(pstMuxInst->pstBs, u32Value));
}

void IsomFields::be16(uint32_t u32Value) {
  if (ok()) check(mp4mux_bs_write_be16(pstMuxInst->pstBs, u32Value));
}

void IsomFields::be24(uint32_t u32Value) {
  if (ok()) check(mp4mux_bs_write_be24(pstMuxInst->pstBs, u32Value));
}

void IsomFields::be32(uint32_t u32Value) {
  if (ok()) check(mp4mux_bs_write_be32(pstMuxInst->pstBs, u32Value));
}

void IsomFields::be64(uint64_t u64Value) {
  if (ok()) check(mp4mux_bs_write_be64(pstMuxInst->pstBs, u64Value));
}

void IsomFields::id(const char* pszType) {
  if (ok()) check(write_box_id(pstMuxInst->pstBs, pszType));
}

void IsomFields::code4(uint32_t u32Code) {
  // The code's bytes in memory order, which a little-endian word gives.
  if (ok()) check(mp4mux_bs_write_le32(pstMuxInst->pstBs, u32Code));
}

void IsomFields::bytes(const uint8_t* pbyData, uint32_t u32Length) {
  // The stream takes signed 32-bit lengths.
  constexpr uint32_t kMaxPiece = 1u << 30;
  while (ok() && u32Length != 0) {
    const uint32_t u32Piece = u32Length < kMaxPiece ? u32Length : kMaxPiece;
    check(mp4mux_bs_write_bytes(pstMuxInst->pstBs, pbyData, static_cast<int32_t>(u32Piece)));
    pbyData += u32Piece;
    u32Length -= u32Piece;
  }
}

void IsomFields::zeros(uint32_t u32Count) {
  for (uint32_t i = 0; i < u32Count && ok(); ++i) be8(0);
}
