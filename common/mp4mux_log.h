/* Process-wide log switches of the engine's modules and their setters. */
#ifndef MP4MUX_COMMON_LOG_H
#define MP4MUX_COMMON_LOG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Prints like printf, to standard output or to the hook set with
 * mp4mux_set_print_hook; every line the library prints goes through it. */
int mp4mux_print(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));

/* Each switch is 1 while set. */
extern int32_t bMuxerErrorLog;
extern int32_t bMuxerTraceLog;
extern int32_t bCodecErrorLog;
extern int32_t bIsomTraceLog;
extern int32_t bIsomErrorLog;
extern int32_t bIsomDurationLog;
extern int32_t bIsomInfoLog;
extern int32_t bIsomDebugLog;
extern int32_t bBsErrorLog;

/* Level bits from which the setters derive the switches. */
enum {
  LOG_BIT_DURATION = 1,
  LOG_BIT_INFO = 2,
  LOG_BIT_DEBUG = 3,
  LOG_BIT_ERROR = 4,
  LOG_BIT_TRACE = 6,
  LOG_BIT_BOX_TRACE = 7
};

/* Mask bits of SetPrintLogsByMask. */
enum {
  LOG_MASK_ALL = 1u << 0,
  LOG_MASK_AV_BS = 1u << 1,
  LOG_MASK_AV_STATUS = 1u << 2,
  LOG_MASK_AV_LOGS = 1u << 3,
  LOG_MASK_MP4_MUXER = 1u << 7,
  LOG_MASK_MP4M_CODEC = 1u << 8,
  LOG_MASK_MP4M_ISOM = 1u << 9
};

void SetPrintLogsMp4Muxer(uint8_t u8Level);
void SetPrintLogsMp4mCodec(uint8_t u8Level);
void SetPrintLogsMp4mIsom(uint8_t u8Level);
void SetPrintLogsAvBs(uint8_t u8Level);
void SetPrintLogsAvStatus(uint8_t u8Level);
void SetPrintLogsAvLogs(uint8_t u8Level);
void SetPrintLogsByMask(uint32_t u32Mask, uint32_t u32Level);

#ifdef __cplusplus
}
#endif

#endif
