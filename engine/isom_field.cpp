/*
 * Emits boxes as scopes over the output stream, with the trace lines and millisecond scaling that
 * go with them. A box of unknown size starts with a zero size field whose position is kept in
 * s64Start; its fields follow, and close() or closeOrLater() turns the distance written into the
 * size. A box opened only with a known size leaves s64Start at -1, so closing it just returns the
 * result. Failures go to the instance's stLastError, and the placeholder, the type string and the
 * closing calls are skipped once ok() is false.
 */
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
  // Depth 2 with a four-letter type uses 12 columns and gets 24 blanks; the test keeps the
  // unsigned subtraction from wrapping when the text is wider.
  const uint32_t u32Pad = u32Used < kTraceColumns ? kTraceColumns - u32Used : 0;
  std::array<char, kTraceColumns + 1> szIndent{};
  std::array<char, kTraceColumns + 1> szPad{};
  // Indentation stops at the array's last blank, so the zero-filled extra element still ends the
  // string at any depth.
  for (uint32_t i = 0; i < u32Indent && i < kTraceColumns; ++i) szIndent[i] = ' ';
  for (uint32_t i = 0; i < u32Pad; ++i) szPad[i] = ' ';
  dprint_log(DPRINT_LEVEL_BOX, ISOM_LOG_MODULE, s32Line, "%s%s%s %8lld", szIndent.data(), pszType, szPad.data(),
             static_cast<long long>(s64Pos));
  mp4mux_print("\n");
}

}  // namespace

extern "C" {

// Adding half the divisor rounds to nearest: 35 ms at scale 44100 is 1543.5 units and yields 1544.
// The product has to fit in 64 bits.
uint64_t isomScaleMs(uint64_t u64Value, uint64_t u64Scale) {
  return (u64Value * u64Scale + kMsPerSecond / 2) / kMsPerSecond;
}

// The unrounded product is compared, yet the limit matches isomScaleMs(): 2147483646499 still
// rounds to 0x7FFFFFFE, while 2147483646500 gives 0x7FFFFFFF and selects version 1.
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
    // The lowest byte is printed first, so 0x31637661 shows as "avc1".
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
  // No stream is needed, since only the writer's error check and mark are used.
  BsFieldWriter stStep{nullptr, pstErr, pszMark};
  stStep.check(s64Result);
  return stStep.code();
}

}  // extern "C"

IsomBox::IsomBox(MuxInst* pstInst, const char* pszBoxMark)
    : BsFieldWriter{pstInst->pstBs, &pstInst->stLastError, pszBoxMark}, pstMuxInst(pstInst) {}

IsomBox::IsomBox(MuxInst* pstInst, const char* pszBoxMark, const char* pszType, uint32_t u32Depth, IsomAt stAt)
    : IsomBox(pstInst, pszBoxMark) {
  open(pszType, u32Depth, stAt);
}

IsomBox::IsomBox(MuxInst* pstInst, const char* pszBoxMark, const char* pszType, uint32_t u32Depth, uint32_t u32Size,
                 IsomAt stAt)
    : IsomBox(pstInst, pszBoxMark) {
  open(pszType, u32Depth, u32Size, stAt);
}

IsomBox::IsomBox(MuxInst* pstInst, const char* pszBoxMark, uint32_t u32Code, uint32_t u32Depth, IsomAt stAt)
    : IsomBox(pstInst, pszBoxMark) {
  if (placeholder() && u32Depth != kNoTrace) {
    isomTraceCode(stAt.s32Line, u32Depth, u32Code, s64Start);
  }
  code4(u32Code);  // type
}

IsomBox::IsomBox(MuxInst* pstInst, const char* pszBoxMark, uint32_t u32Code, uint32_t u32Depth, uint32_t u32Size,
                 IsomAt stAt)
    : IsomBox(pstInst, pszBoxMark) {
  traceHere(u32Depth, nullptr, u32Code, stAt);
  be32(u32Size);   // size
  code4(u32Code);  // type
}

bool IsomBox::open(const char* pszType, uint32_t u32Depth, IsomAt stAt) {
  if (placeholder() && u32Depth != kNoTrace) {
    isomTraceBox(stAt.s32Line, u32Depth, pszType, s64Start);
  }
  return id(pszType);  // type
}

bool IsomBox::open(const char* pszType, uint32_t u32Depth, uint32_t u32Size, IsomAt stAt) {
  traceHere(u32Depth, pszType, 0, stAt);
  be32(u32Size);       // size
  return id(pszType);  // type
}

bool IsomBox::placeholder() {
  if (!ok()) return false;
  s64Start = isomBoxStart(pstMuxInst);
  // A negative start is kept, which also makes the closing calls skip the patch.
  if (s64Start < 0) return check(s64Start);
  return be32(0);  // size, patched by close()
}

void IsomBox::traceHere(uint32_t u32Depth, const char* pszType, uint32_t u32Code, IsomAt stAt) {
  if (u32Depth == kNoTrace) return;
  const int64_t s64Pos = mp4mux_bs_file_pos(pstBs);
  if (pszType != nullptr) {
    isomTraceBox(stAt.s32Line, u32Depth, pszType, s64Pos);
  } else {
    isomTraceCode(stAt.s32Line, u32Depth, u32Code, s64Pos);
  }
}

bool IsomBox::id(const char* pszType) { return ok() && check(write_box_id(pstBs, pszType)); }

// Call this directly after the last field: the size is the current position minus s64Start, so a
// box begun at 100 and closed at 132 gets 32, its own header included.
int32_t IsomBox::close() {
  if (ok() && s64Start >= 0) check(update_file_pos(pstBs, s64Start));
  return code();
}

// After an earlier failure *pu32Later is not written, so look at the result before using it. A
// size patched in the window is flushed at once.
int32_t IsomBox::closeOrLater(uint32_t* pu32Later) {
  if (ok() && s64Start >= 0) check(update_box_size(pstBs, s64Start, pu32Later));
  return code();
}

int32_t isomWriteLater(MuxInst* pstMuxInst, int64_t s64Start, uint32_t u32Size) {
  // The mark changes before each step so that an error names the one that failed. The stream is
  // not returned to the end of the file; writing on from here would overwrite the box.
  IsomBox f{pstMuxInst, "<write_box_size1"};
  f.check(seekForPatch(f.pstBs, s64Start));
  f.pszMark = "<write_box_size2";
  f.be32(u32Size);  // size
  f.pszMark = "<write_box_size3";
  if (f.ok()) f.check(mp4mux_bs_write_flush(f.pstBs));
  return f.code();
}
