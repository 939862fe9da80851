/* Error codes, the per-instance last-error record with its trail of
 * function marks, and the coloured diagnostic log line. */
#ifndef MP4MUX_COMMON_ERROR_H
#define MP4MUX_COMMON_ERROR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  AV_ERR_NONE = 0,
  AV_ERR_FAIL = -1,
  AV_ERR_END_OF_FILE = -2,
  AV_ERR_INVALID_HANDLE = -3,
  AV_ERR_FILE_OPEN = -4,
  AV_ERR_NULL_POINTER = -270532,
  AV_ERR_INVALID_PARAMETER = -270531,
  AV_ERR_INSUFFICIENT_MEMORY = -270520,
  AV_ERR_FILE_CLOSE = -270513,
  AV_ERR_FILE_SEEK = -270512,
  AV_ERR_FILE_WRITE = -270511,
  MP4M_ERR_NO_STREAM = -270601,
  MP4M_ERR_INVALID_STREAM = -270606
};

#define LAST_ERROR_TEXT_SIZE 1024

typedef struct LastError {
  int32_t s32Code;
  char szText[LAST_ERROR_TEXT_SIZE];
  int32_t s32TextLen;
  int64_t s64Info;
} LastError;

/* dprint_log levels, named by what they are used for. */
enum {
  DPRINT_LEVEL_TRACE = 1,
  DPRINT_LEVEL_DURATION = 2,
  DPRINT_LEVEL_BOX = 3,
  DPRINT_LEVEL_STTS = 4,
  DPRINT_LEVEL_ERROR = 5,
  DPRINT_LEVEL_SPARE = 6
};

int32_t mp4mux_set_last_error(int32_t s32Code, uint64_t u64Info, const char* pszText, LastError* pstErr);
void mp4mux_clear_last_error(LastError* pstErr);
void mp4mux_get_last_error(LastError* pstErr, uint32_t* pu32Code, const char** ppszText, int64_t* ps64Info);
int32_t mp4mux_add_err_string(const char* pszMark, LastError* pstErr);

void dprint_log(int32_t s32Level, const char* pszModule, int32_t s32Line, const char* pszFormat, ...)
    __attribute__((format(printf, 4, 5)));

#ifdef __cplusplus
}
#endif

#endif
