/*
 * Checks the conversions between calendar fields and seconds since 1970, and the fixed text form
 * of a date. The conventions differ by routine: mp4mux_tm_to_time takes the full year and months
 * from 0, mp4mux_to_tm gives years since 1900 and months from 1, and mp4mux_asc_time takes years
 * since 1900 and months from 0. A record filled by one of them therefore cannot be handed to
 * another unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/mp4mux_common.h"

namespace {

MuxTm date(int32_t year, int32_t mon0, int32_t day, int32_t h = 0, int32_t m = 0, int32_t s = 0) {
  MuxTm tm{};
  tm.s32Year = year;
  tm.s32Mon = mon0;
  tm.s32MDay = day;
  tm.s32Hour = h;
  tm.s32Min = m;
  tm.s32Sec = s;
  return tm;
}

struct ToTimeCase {
  MuxTm tm;
  int64_t expect;
  int32_t expectYDay;
};

class TmToTimeTest : public ::testing::TestWithParam<ToTimeCase> {};

TEST_P(TmToTimeTest, SecondsSince1970) {
  // A modifiable copy, because the conversion also writes the day of the year into the record.
  ToTimeCase c = GetParam();
  EXPECT_EQ(mp4mux_tm_to_time(&c.tm), c.expect);
  // A refused date gives -1, and its day of the year is left unchecked.
  if (c.expect >= 0) {
    EXPECT_EQ(c.tm.s32YDay, c.expectYDay);
  }
}

// Days of the year count from 0: 29 February 2024 is 31 + 28 = 59, and 1 March 2000 is 31 + 29 =
// 60 because 2000 is a leap year.
INSTANTIATE_TEST_SUITE_P(Calendar, TmToTimeTest,
                         ::testing::Values(ToTimeCase{date(2022, 1, 29), -1, 0},  // no 29 February in 2022
                                           ToTimeCase{date(2024, 1, 29, 12), 1709208000, 59},
                                           ToTimeCase{date(2000, 2, 1), 951868800, 60},
                                           ToTimeCase{date(1970, 0, 1), 0, 0},
                                           ToTimeCase{date(2022, 7, 18, 17, 53, 0), 1660845180, 229},
                                           ToTimeCase{date(2023, 3, 31), -1, 0},  // 31 April
                                           ToTimeCase{date(2023, 11, 31, 23, 59, 59), 1704067199, 364}));

struct ToTmCase {
  int32_t seconds;
  int32_t year, mon, mday, yday, wday, hour, min, sec;
};

class ToTmTest : public ::testing::TestWithParam<ToTmCase> {};

TEST_P(ToTmTest, BrokenDown) {
  const ToTmCase c = GetParam();
  MuxTm tm{};
  // A marker that the conversion must overwrite with 0.
  tm.s32IsDst = 9;
  mp4mux_to_tm(c.seconds, &tm);
  EXPECT_EQ(tm.s32Year, c.year);
  EXPECT_EQ(tm.s32Mon, c.mon);
  EXPECT_EQ(tm.s32MDay, c.mday);
  EXPECT_EQ(tm.s32YDay, c.yday);
  EXPECT_EQ(tm.s32WDay, c.wday);
  EXPECT_EQ(tm.s32Hour, c.hour);
  EXPECT_EQ(tm.s32Min, c.min);
  EXPECT_EQ(tm.s32Sec, c.sec);
  EXPECT_EQ(tm.s32IsDst, 0);
}

// Weekdays count from Sunday as 0, so 1 January 1970, a Thursday, gives 4. The last row is the
// largest value an int32_t of seconds can hold.
INSTANTIATE_TEST_SUITE_P(Calendar, ToTmTest,
                         ::testing::Values(ToTmCase{0, 70, 1, 1, 0, 4, 0, 0, 0},
                                           ToTmCase{951782400, 100, 2, 29, 59, 2, 0, 0, 0},
                                           ToTmCase{1704067199, 123, 12, 31, 364, 0, 23, 59, 59},
                                           ToTmCase{1709208000, 124, 2, 29, 59, 4, 12, 0, 0},
                                           ToTmCase{0x7FFFFFFF, 138, 1, 19, 18, 2, 3, 14, 7}));

TEST(ToTmTest, MissingRecordIsIgnored) {
  mp4mux_to_tm(0, nullptr);
  SUCCEED();
}

TEST(AscTimeTest, FixedLayoutText) {
  MuxTm tm{};
  tm.s32Year = 70;
  tm.s32Mon = 0;
  tm.s32MDay = 1;
  tm.s32WDay = 4;
  EXPECT_EQ(std::string(mp4mux_asc_time(&tm)), "Thu Jan 01 00:00:00 1970\n");
  tm.s32Year = 124;
  tm.s32Mon = 1;
  tm.s32MDay = 29;
  tm.s32WDay = 4;
  tm.s32Hour = 9;
  tm.s32Min = 5;
  tm.s32Sec = 7;
  EXPECT_EQ(std::string(mp4mux_asc_time(&tm)), "Thu Feb 29 09:05:07 2024\n");
  EXPECT_EQ(mp4mux_asc_time(nullptr), nullptr);
}

TEST(AscTimeTest, SharesOneBuffer) {
  MuxTm a{};
  a.s32Year = 70;
  a.s32MDay = 1;
  MuxTm b = a;
  b.s32MDay = 2;
  const char* first = mp4mux_asc_time(&a);
  const char* second = mp4mux_asc_time(&b);
  // The second call rewrote the text that first points to, and the day at characters 8 and 9 is
  // now 02. A caller that keeps a text must copy it before the next call.
  EXPECT_EQ(first, second);
  EXPECT_EQ(std::string(first).substr(8, 2), "02");
}

}  // namespace
