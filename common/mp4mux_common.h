/* String, calendar time, guarded arithmetic and memory routines. */
#ifndef MP4MUX_COMMON_COMMON_H
#define MP4MUX_COMMON_COMMON_H

#include <stdint.h>

#include "common/mp4mux_error.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Broken-down time; month and year conventions differ per routine. */
typedef struct MuxTm {
  int32_t s32Sec;
  int32_t s32Min;
  int32_t s32Hour;
  int32_t s32MDay;
  /* Counted from 0 by mp4mux_tm_to_time and mp4mux_asc_time, but written from 1 by mp4mux_to_tm. */
  int32_t s32Mon;
  /* The full year for mp4mux_tm_to_time; years since 1900 for the other two routines. */
  int32_t s32Year;
  /* Counted from 0 for Sunday; mp4mux_tm_to_time neither reads nor sets it. */
  int32_t s32WDay;
  /* Days since 1 January, from 0; an output of both conversions. */
  int32_t s32YDay;
  int32_t s32IsDst;
} MuxTm;

uint8_t* mp4mux_strcpy(uint8_t* pbyDst, const uint8_t* pbySrc);
uint8_t* mp4mux_strcat(uint8_t* pbyDst, const uint8_t* pbySrc);
/* A source of u32N or more characters leaves pbyDst without a terminating zero. */
uint8_t* mp4mux_strncpy(uint8_t* pbyDst, const uint8_t* pbySrc, uint32_t u32N);
uint32_t mp4mux_strlen(const uint8_t* pbyStr);
int32_t mp4mux_strcmp(const uint8_t* pbyA, const uint8_t* pbyB);
int32_t mp4mux_strncmp(const uint8_t* pbyA, const uint8_t* pbyB, int32_t s32N);
uint8_t* mp4mux_strchr(const uint8_t* pbyStr, int32_t s32Char);
int32_t mp4mux_toupper(int32_t s32Char);

/* Returns -1 for a null record, a bad month or a day past the month's end. */
int64_t mp4mux_tm_to_time(MuxTm* pstTm);
/* Negative seconds are treated as 0. */
void mp4mux_to_tm(int32_t s32Seconds, MuxTm* pstTm);
char* mp4mux_asc_time(const MuxTm* pstTm);

int32_t av_tools_sadd(int32_t a, int32_t b);
int32_t av_tools_ssub(int32_t a, int32_t b);
uint32_t av_tools_uadd(uint32_t a, uint32_t b);
/* Gives 0 when b is larger than a. */
uint32_t av_tools_usub(uint32_t a, uint32_t b);

uint8_t* av_tools_cast_addr_void_2_byte(void* pv);
uint8_t* av_tools_cast_addr_string_2_byte(char* psz);
uintptr_t av_tools_cast_addr_void_2_uintptr(void* pv);
int32_t mp4mux_common_init(void);

/* pvMem is a MemCallbacks table or any record that begins with one. */
int32_t mp4mux_get_allocated_data(void* pvMem, LastError* pstErr, int32_t s32Size, void** ppvOut);
int32_t mp4mux_clear_allocated_data(void* pvMem, void** ppv);
/* Unlike mp4mux_clear_allocated_data, this rejects a null ppv. */
int32_t mp4mux_clear_data_memory(void* pvMem, void** ppv, int32_t s32Flag);

#ifdef __cplusplus
}
#endif

#endif
