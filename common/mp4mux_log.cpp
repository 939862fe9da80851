/*
 * Holds the process-wide log switches and derives each one from a single bit of a level byte. A
 * module's setter overwrites all switches of that module, and SetPrintLogsByMask clears every
 * switch before it calls the setters of the chosen modules, so each mask call replaces the earlier
 * selection.
 */
#include "common/mp4mux_log.h"

namespace {

// Yields 0 or 1: for level 0x50, bits 4 and 6 give 1 and bit 7 gives 0.
int32_t levelBit(uint8_t u8Level, int bit) { return (u8Level >> bit) & 1; }

}  // namespace

extern "C" {

int32_t bMuxerErrorLog = 0;
int32_t bMuxerTraceLog = 0;
int32_t bCodecErrorLog = 0;
int32_t bIsomTraceLog = 0;
int32_t bIsomErrorLog = 0;
int32_t bIsomDurationLog = 0;
int32_t bIsomInfoLog = 0;
int32_t bIsomDebugLog = 0;
int32_t bBsErrorLog = 0;

void SetPrintLogsMp4Muxer(uint8_t u8Level) {
  bMuxerErrorLog = levelBit(u8Level, LOG_BIT_ERROR);
  bMuxerTraceLog = levelBit(u8Level, LOG_BIT_TRACE);
}

void SetPrintLogsMp4mCodec(uint8_t u8Level) { bCodecErrorLog = levelBit(u8Level, LOG_BIT_ERROR); }

// Box tracing listens to bit 7 here, while the muxer's trace uses bit 6: level 0x90 turns on box
// trace and errors only.
void SetPrintLogsMp4mIsom(uint8_t u8Level) {
  bIsomTraceLog = levelBit(u8Level, LOG_BIT_BOX_TRACE);
  bIsomErrorLog = levelBit(u8Level, LOG_BIT_ERROR);
  bIsomDurationLog = levelBit(u8Level, LOG_BIT_DURATION);
  bIsomInfoLog = levelBit(u8Level, LOG_BIT_INFO);
  bIsomDebugLog = levelBit(u8Level, LOG_BIT_DEBUG);
}

void SetPrintLogsAvBs(uint8_t u8Level) { bBsErrorLog = levelBit(u8Level, LOG_BIT_ERROR); }

void SetPrintLogsAvStatus(uint8_t u8Level) { (void)u8Level; }

void SetPrintLogsAvLogs(uint8_t u8Level) { (void)u8Level; }

void SetPrintLogsByMask(uint32_t u32Mask, uint32_t u32Level) {
  SetPrintLogsAvBs(0);
  SetPrintLogsAvStatus(0);
  SetPrintLogsAvLogs(0);
  bMuxerErrorLog = 0;
  bMuxerTraceLog = 0;
  SetPrintLogsMp4mCodec(0);
  SetPrintLogsMp4mIsom(0);

  // Only the low eight bits count: 0x110 becomes 0x10, the error bit alone.
  const auto u8Level = static_cast<uint8_t>(u32Level);
  // This bit overrides any module bits given with it.
  if (u32Mask & LOG_MASK_ALL) {
    SetPrintLogsAvBs(u8Level);
    SetPrintLogsAvStatus(u8Level);
    SetPrintLogsAvLogs(u8Level);
    SetPrintLogsMp4Muxer(u8Level);
    SetPrintLogsMp4mCodec(u8Level);
    SetPrintLogsMp4mIsom(u8Level);
    return;
  }
  if (u32Mask & LOG_MASK_AV_BS) SetPrintLogsAvBs(u8Level);
  if (u32Mask & LOG_MASK_AV_STATUS) SetPrintLogsAvStatus(u8Level);
  if (u32Mask & LOG_MASK_AV_LOGS) SetPrintLogsAvLogs(u8Level);
  if (u32Mask & LOG_MASK_MP4_MUXER) SetPrintLogsMp4Muxer(u8Level);
  if (u32Mask & LOG_MASK_MP4M_CODEC) SetPrintLogsMp4mCodec(u8Level);
  if (u32Mask & LOG_MASK_MP4M_ISOM) SetPrintLogsMp4mIsom(u8Level);
}

}  // extern "C"
