/*
 * Provides byte-string routines, conversions between seconds since 1970 and calendar fields,
 * guarded 32-bit arithmetic, and allocation through a caller's callback table. The calendar
 * routines share the month tables and leap-year rule at the top but differ in how they count
 * months and years, so fields filled by one need adjusting before another reads them. Blocks are
 * handed out through a pointer to pointer, and the release routines free them through the table
 * they are given and clear that pointer. The text buffer of mp4mux_asc_time is the only state kept
 * between calls.
 */
#include "common/mp4mux_common.h"

#include <array>
#include <limits>

#include "common/mp4mux_callbacks.h"

namespace {

constexpr char kWeekdays[] = "SunMonTueWedThuFriSat";
constexpr char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
constexpr std::array<int32_t, 12> kMonthDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Counts for a common year; mp4mux_tm_to_time adds the leap day itself from March on.
constexpr std::array<int32_t, 12> kDaysBeforeMonth = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
// Months index the tables from 0, so March is 2.
constexpr int32_t kMarch = 2;
constexpr int32_t kSecondsPerDay = 86400;

// Takes the full calendar year: 2000 is a leap year, 1900 is not.
bool isLeapYear(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month indexes the table unchecked, so callers must keep it within 0 to 11.
int32_t monthLength(int32_t month, bool leap) {
  return month == 1 && leap ? 29 : kMonthDays[static_cast<size_t>(month)];
}

bool validMonth(int32_t month) { return month >= 0 && month < 12; }

// Writes exactly two characters and no terminating zero; higher digits are dropped, so 124 gives
// "24". The value must not be negative.
void putTwoDigits(char* p, int32_t value) {
  p[0] = static_cast<char>('0' + (value / 10) % 10);
  p[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

extern "C" {

// There is no bound: pbyDst must have room for the whole source and its terminating zero.
uint8_t* mp4mux_strcpy(uint8_t* pbyDst, const uint8_t* pbySrc) {
  if (pbyDst == nullptr || pbySrc == nullptr) {
    return nullptr;
  }
  uint8_t* p = pbyDst;
  while ((*p++ = *pbySrc++) != 0) {
  }
  return pbyDst;
}

uint8_t* mp4mux_strcat(uint8_t* pbyDst, const uint8_t* pbySrc) {
  if (pbyDst == nullptr || pbySrc == nullptr) {
    return nullptr;
  }
  uint8_t* p = pbyDst;
  while (*p != 0) {
    ++p;
  }
  mp4mux_strcpy(p, pbySrc);
  return pbyDst;
}

uint8_t* mp4mux_strncpy(uint8_t* pbyDst, const uint8_t* pbySrc, uint32_t u32N) {
  if (pbyDst == nullptr || pbySrc == nullptr) {
    return nullptr;
  }
  // Copying stops at u32N characters without adding a zero; a shorter source has its remainder
  // filled with zeros.
  for (uint32_t i = 0; i < u32N; ++i) {
    if (pbySrc[i] == 0) {
      // The last position of the area is left as it was.
      for (uint32_t j = i; j + 1 < u32N; ++j) {
        pbyDst[j] = 0;
      }
      return pbyDst;
    }
    pbyDst[i] = pbySrc[i];
  }
  return pbyDst;
}

uint32_t mp4mux_strlen(const uint8_t* pbyStr) {
  if (pbyStr == nullptr) {
    return 0;
  }
  uint32_t n = 0;
  while (pbyStr[n] != 0) {
    ++n;
  }
  return n;
}

// A null argument gives 0, the same result as equal strings, so callers that must tell them apart
// check first.
int32_t mp4mux_strcmp(const uint8_t* pbyA, const uint8_t* pbyB) {
  if (pbyA == nullptr || pbyB == nullptr) {
    return 0;
  }
  size_t i = 0;
  // Testing only pbyA for its end is enough: if pbyB ends first, its zero differs from the
  // character in pbyA and stops the loop.
  while (pbyA[i] != 0 && pbyA[i] == pbyB[i]) {
    ++i;
  }
  return static_cast<int32_t>(pbyA[i]) - static_cast<int32_t>(pbyB[i]);
}

int32_t mp4mux_strncmp(const uint8_t* pbyA, const uint8_t* pbyB, int32_t s32N) {
  if (pbyA == nullptr || pbyB == nullptr || s32N == 0) {
    return 0;
  }
  // The end of pbyA counts as a match, so "ab" against "abc" with a count of 3 gives 0, while the
  // swapped call gives 99, the code of 'c'. A negative s32N sets no limit.
  for (int32_t i = 0;; ++i) {
    int32_t ca = pbyA[i];
    if (ca == 0) {
      return 0;
    }
    int32_t cb = pbyB[i];
    if (ca != cb) {
      return ca - cb;
    }
    if (i + 1 == s32N) {
      return 0;
    }
  }
}

// Searching for the terminating zero finds nothing here, unlike the C library's strchr.
uint8_t* mp4mux_strchr(const uint8_t* pbyStr, int32_t s32Char) {
  if (pbyStr == nullptr || s32Char == 0) {
    return nullptr;
  }
  for (const uint8_t* p = pbyStr; *p != 0; ++p) {
    if (*p == static_cast<uint8_t>(s32Char)) {
      return const_cast<uint8_t*>(p);
    }
  }
  return nullptr;
}

int32_t mp4mux_toupper(int32_t s32Char) { return s32Char < 123 ? s32Char - 32 : s32Char; }

// Expects the month from 0 and the full year. For 1 March 2024 the day of the year is 59 + 1 - 1,
// plus 1 for the leap day, so 60; 54 * 365 + 13 gives 19723 days before the year, and the sum of
// 19783 days is 1709251200 seconds.
int64_t mp4mux_tm_to_time(MuxTm* pstTm) {
  // The month must be checked before it indexes either table.
  if (pstTm == nullptr || !validMonth(pstTm->s32Mon)) {
    return -1;
  }
  const int32_t year = pstTm->s32Year;
  const bool leap = isLeapYear(year);
  if (pstTm->s32MDay > monthLength(pstTm->s32Mon, leap)) {
    return -1;
  }
  int32_t yday = kDaysBeforeMonth[static_cast<size_t>(pstTm->s32Mon)] + pstTm->s32MDay - 1;
  if (leap && pstTm->s32Mon >= kMarch) {
    yday += 1;
  }
  pstTm->s32YDay = yday;
  const int64_t daysBeforeYear = static_cast<int64_t>(year - 1970) * 365 + (year - 1969) / 4;
  return (daysBeforeYear + yday) * kSecondsPerDay + static_cast<int64_t>(pstTm->s32Hour) * 3600 +
         static_cast<int64_t>(pstTm->s32Min) * 60 + pstTm->s32Sec;
}

// Splits off the time of day, then walks whole years and months off the day count. 951782400 is
// day 11016: the years up to 2000 take 10957, leaving 59; January takes 31, and the remaining 28
// is less than February's 29, so the result is month 2, day 29, year 100.
void mp4mux_to_tm(int32_t s32Seconds, MuxTm* pstTm) {
  if (pstTm == nullptr) {
    return;
  }
  // Times before 1970 are outside what the calendar walk handles.
  if (s32Seconds < 0) {
    s32Seconds = 0;
  }
  const int32_t days = s32Seconds / kSecondsPerDay;
  const int32_t rest = s32Seconds - days * kSecondsPerDay;
  pstTm->s32Hour = rest / 3600;
  pstTm->s32Min = (rest % 3600) / 60;
  pstTm->s32Sec = (rest % 3600) % 60;

  int32_t year = 1970;
  int32_t left = days;
  while (left >= (isLeapYear(year) ? 366 : 365)) {
    left -= isLeapYear(year) ? 366 : 365;
    ++year;
  }
  pstTm->s32Year = year - 1900;
  pstTm->s32YDay = left;
  const bool leap = isLeapYear(year);
  int32_t month = 0;
  // Stopping at 11 keeps the month inside the table.
  while (month < 11 && left >= monthLength(month, leap)) {
    left -= monthLength(month, leap);
    ++month;
  }
  pstTm->s32Mon = month + 1;
  pstTm->s32MDay = left + 1;
  // Day 0, 1 January 1970, was a Thursday, which is 4 when Sunday is 0.
  pstTm->s32WDay = (days + 4) % 7;
  pstTm->s32IsDst = 0;
}

char* mp4mux_asc_time(const MuxTm* pstTm) {
  // Exactly fits the 24 characters of text, the newline and the zero. Each call overwrites the
  // previous result, so threads must not call this at the same time.
  static char szAscTime[26];
  if (pstTm == nullptr) {
    return nullptr;
  }
  // An out-of-range weekday or month falls back to the first name, which keeps the table reads in
  // bounds.
  const int32_t wday = pstTm->s32WDay >= 0 && pstTm->s32WDay < 7 ? pstTm->s32WDay : 0;
  const int32_t mon = validMonth(pstTm->s32Mon) ? pstTm->s32Mon : 0;
  char* p = szAscTime;
  for (int i = 0; i < 3; ++i) *p++ = kWeekdays[wday * 3 + i];
  *p++ = ' ';
  for (int i = 0; i < 3; ++i) *p++ = kMonths[mon * 3 + i];
  *p++ = ' ';
  putTwoDigits(p, pstTm->s32MDay);
  p += 2;
  *p++ = ' ';
  putTwoDigits(p, pstTm->s32Hour);
  p += 2;
  *p++ = ':';
  putTwoDigits(p, pstTm->s32Min);
  p += 2;
  *p++ = ':';
  putTwoDigits(p, pstTm->s32Sec);
  p += 2;
  *p++ = ' ';
  // The year counts from 1900: 124 gives 1 + 19 = 20 here and 24 next, so "2024".
  putTwoDigits(p, pstTm->s32Year / 100 + 19);
  p += 2;
  putTwoDigits(p, pstTm->s32Year % 100);
  p += 2;
  *p++ = '\n';
  *p = '\0';
  return szAscTime;
}

// Overflow gives -1, which is also the true sum of 2 and -3, so the result alone does not prove an
// overflow.
int32_t av_tools_sadd(int32_t a, int32_t b) {
  int32_t r;
  return __builtin_add_overflow(a, b, &r) ? -1 : r;
}

int32_t av_tools_ssub(int32_t a, int32_t b) {
  int32_t r;
  return __builtin_sub_overflow(a, b, &r) ? -1 : r;
}

// Overflow gives 0 instead of wrapping round.
uint32_t av_tools_uadd(uint32_t a, uint32_t b) {
  uint32_t r;
  return __builtin_add_overflow(a, b, &r) ? 0 : r;
}

uint32_t av_tools_usub(uint32_t a, uint32_t b) { return b > a ? 0 : a - b; }

uint8_t* av_tools_cast_addr_void_2_byte(void* pv) { return static_cast<uint8_t*>(pv); }

uint8_t* av_tools_cast_addr_string_2_byte(char* psz) { return reinterpret_cast<uint8_t*>(psz); }

uintptr_t av_tools_cast_addr_void_2_uintptr(void* pv) { return reinterpret_cast<uintptr_t>(pv); }

int32_t mp4mux_common_init(void) { return 0; }

int32_t mp4mux_get_allocated_data(void* pvMem, LastError* pstErr, int32_t s32Size, void** ppvOut) {
  if (pvMem == nullptr || pstErr == nullptr) {
    return AV_ERR_NULL_POINTER;
  }
  // A size of zero or less succeeds without touching ppvOut, so the caller must not take success
  // alone as proof of a block.
  if (s32Size <= 0) {
    return 0;
  }
  if (ppvOut == nullptr) {
    return AV_ERR_NULL_POINTER;
  }
  auto* pstMem = static_cast<MemCallbacks*>(pvMem);
  void* pv = pstMem->pfnAlloc(static_cast<size_t>(s32Size));
  if (pv == nullptr) {
    return mp4mux_set_last_error(AV_ERR_INSUFFICIENT_MEMORY, 0,
                                 "Insufficient memory to re-allocate (get_allocated_data)", pstErr);
  }
  *ppvOut = pv;
  // Clears the block even if the table's allocate function did not.
  pstMem->pfnFill(pv, 0, static_cast<size_t>(s32Size));
  return 0;
}

// Clearing the caller's pointer makes a second call harmless; a null ppv is accepted here.
int32_t mp4mux_clear_allocated_data(void* pvMem, void** ppv) {
  if (pvMem == nullptr) {
    return AV_ERR_NULL_POINTER;
  }
  if (ppv != nullptr && *ppv != nullptr) {
    static_cast<MemCallbacks*>(pvMem)->pfnFree(*ppv);
    *ppv = nullptr;
  }
  return 0;
}

int32_t mp4mux_clear_data_memory(void* pvMem, void** ppv, int32_t s32Flag) {
  if (pvMem == nullptr || ppv == nullptr) {
    return AV_ERR_NULL_POINTER;
  }
  // With a zero flag the block stays allocated and the pointer stays set, so the caller still has
  // to deal with it.
  if (s32Flag == 0) {
    return 0;
  }
  if (*ppv != nullptr) {
    static_cast<MemCallbacks*>(pvMem)->pfnFree(*ppv);
    *ppv = nullptr;
  }
  return 0;
}

}  // extern "C"
