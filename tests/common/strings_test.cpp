/*
 * Pins down string helpers that work on unsigned bytes and arithmetic helpers with guarded
 * results. The string routines accept null pointers, and several differ from the C library
 * functions they resemble, in how a copy ends, in what a bounded compare treats as equal and in
 * what a search finds. The parameter tables fix these differences value by value, so a change
 * towards the library behaviour fails here.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "common/mp4mux_common.h"

namespace {

const uint8_t* u8(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

TEST(StringsTest, CopyAndConcatRefuseMissingPointersAndWriteNothing) {
  std::array<uint8_t, 8> dst{'q', 0};
  EXPECT_EQ(mp4mux_strcpy(nullptr, u8("a")), nullptr);
  EXPECT_EQ(mp4mux_strcpy(dst.data(), nullptr), nullptr);
  EXPECT_EQ(mp4mux_strcat(nullptr, u8("a")), nullptr);
  EXPECT_EQ(mp4mux_strcat(dst.data(), nullptr), nullptr);
  // The q was put there to show that none of the four refused calls wrote to the first byte.
  EXPECT_EQ(dst[0], 'q');
  EXPECT_EQ(mp4mux_strcpy(dst.data(), u8("ab")), dst.data());
  EXPECT_EQ(mp4mux_strcat(dst.data(), u8("cd")), dst.data());
  EXPECT_STREQ(reinterpret_cast<char*>(dst.data()), "abcd");
}

struct NcpyCase {
  const char* src;
  uint32_t n;
  std::array<uint8_t, 5> expect;
};

class StrncpyTest : public ::testing::TestWithParam<NcpyCase> {};

TEST_P(StrncpyTest, TailRule) {
  std::array<uint8_t, 5> area;
  // A place that still holds x afterwards was not written, which separates an untouched byte from
  // a written zero.
  area.fill('x');
  const NcpyCase c = GetParam();
  EXPECT_EQ(mp4mux_strncpy(area.data(), u8(c.src), c.n), area.data());
  EXPECT_EQ(area, c.expect);
}

// With n = 5 and "ab", zeros go to index 2 and on to index 3, which is n - 2, and index 4 keeps
// its x. A caller therefore cannot count on a terminator or on a fully padded field.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrncpyTest,
    ::testing::Values(NcpyCase{"ab", 5, {'a', 'b', 0, 0, 'x'}},           // zeros up to n-2, last place untouched
                      NcpyCase{"abcd", 5, {'a', 'b', 'c', 'd', 'x'}},     // terminator met with one place left
                      NcpyCase{"abcdefg", 5, {'a', 'b', 'c', 'd', 'e'}},  // no terminator written
                      NcpyCase{"ab", 0, {'x', 'x', 'x', 'x', 'x'}},       // n of 0 leaves the area
                      NcpyCase{"", 3, {0, 0, 'x', 'x', 'x'}}));

TEST(StringsTest, StrncpyMissingPointer) {
  uint8_t area[2] = {'x', 'x'};
  EXPECT_EQ(mp4mux_strncpy(area, nullptr, 2), nullptr);
  EXPECT_EQ(mp4mux_strncpy(nullptr, u8("a"), 2), nullptr);
  EXPECT_EQ(area[0], 'x');
}

// The expected value is the difference of the first two bytes that differ, not merely its sign:
// "abc" against "ab" gives 'c' - 0.
struct CmpCase {
  const char* a;
  const char* b;
  int32_t n;  // -1: strcmp
  int32_t expect;
};

class CompareTest : public ::testing::TestWithParam<CmpCase> {};

TEST_P(CompareTest, Result) {
  const CmpCase c = GetParam();
  const uint8_t* a = c.a ? u8(c.a) : nullptr;
  const uint8_t* b = c.b ? u8(c.b) : nullptr;
  EXPECT_EQ(c.n < 0 ? mp4mux_strcmp(a, b) : mp4mux_strncmp(a, b, c.n), c.expect);
}

// The two routines part on the same input: "ab" against "abc" gives 0 when bounded and -'c' when
// not. A null on either side also gives 0, so a missing string looks the same as an equal one.
INSTANTIATE_TEST_SUITE_P(Cases, CompareTest,
                         ::testing::Values(CmpCase{"ab", "abc", 5, 0},    // a ended: equal whatever b holds
                                           CmpCase{"abc", "ab", 5, 'c'},  // b ended first
                                           CmpCase{"abd", "abc", 2, 0},   // only n characters compared
                                           CmpCase{"abd", "abc", 3, 1}, CmpCase{"x", "y", 0, 0},  // n of 0
                                           CmpCase{nullptr, "y", 3, 0},
                                           CmpCase{"ab", "abc", -1, -'c'},  // strcmp sees where a ends
                                           CmpCase{"abc", "abc", -1, 0}, CmpCase{"b", "a", -1, 1},
                                           CmpCase{"\xff", "a", -1, 0xff - 'a'},  // bytes are unsigned
                                           CmpCase{nullptr, "a", -1, 0}, CmpCase{"a", nullptr, -1, 0}));

TEST(StringsTest, StrlenAndStrchr) {
  EXPECT_EQ(mp4mux_strlen(nullptr), 0u);
  EXPECT_EQ(mp4mux_strlen(u8("")), 0u);
  EXPECT_EQ(mp4mux_strlen(u8("abc")), 3u);
  const uint8_t* s = u8("abcb");
  EXPECT_EQ(mp4mux_strchr(s, 'b'), s + 1);
  // The C library's strchr would return the address of the terminator here.
  EXPECT_EQ(mp4mux_strchr(s, 0), nullptr);
  EXPECT_EQ(mp4mux_strchr(s, 'z'), nullptr);
  EXPECT_EQ(mp4mux_strchr(u8(""), 'a'), nullptr);
  EXPECT_EQ(mp4mux_strchr(nullptr, 'a'), nullptr);
}

// There is no lower bound: 'A' is 65 and becomes 33, which is '!'. The first value left alone is
// 123, '{', just after 'z'.
TEST(StringsTest, ToupperSubtracts32BelowOneTwoThree) {
  EXPECT_EQ(mp4mux_toupper('a'), 'A');
  EXPECT_EQ(mp4mux_toupper('z'), 'Z');
  EXPECT_EQ(mp4mux_toupper('A'), '!');
  EXPECT_EQ(mp4mux_toupper('{'), '{');
}

// A signed result that does not fit becomes -1, which is also an ordinary result, so the value
// alone does not reveal an overflow. Unsigned subtraction stops at 0: 3 - 5 gives 0, not
// 4294967294.
TEST(ArithmeticTest, GuardedResults) {
  EXPECT_EQ(av_tools_sadd(0x7FFFFFFF, 1), -1);
  EXPECT_EQ(av_tools_sadd(-5, 3), -2);
  EXPECT_EQ(av_tools_ssub(INT32_MIN, 1), -1);
  EXPECT_EQ(av_tools_ssub(10, 3), 7);
  EXPECT_EQ(av_tools_uadd(0xFFFFFFFFu, 1), 0u);
  EXPECT_EQ(av_tools_uadd(0xFFFFFFFEu, 1), 0xFFFFFFFFu);
  EXPECT_EQ(av_tools_usub(3, 5), 0u);
  EXPECT_EQ(av_tools_usub(5, 3), 2u);
}

TEST(ArithmeticTest, CastsReturnTheirArgument) {
  int x = 0;
  char s[] = "a";
  EXPECT_EQ(av_tools_cast_addr_void_2_byte(&x), reinterpret_cast<uint8_t*>(&x));
  EXPECT_EQ(av_tools_cast_addr_string_2_byte(s), reinterpret_cast<uint8_t*>(s));
  EXPECT_EQ(av_tools_cast_addr_void_2_uintptr(&x), reinterpret_cast<uintptr_t>(&x));
  EXPECT_EQ(mp4mux_common_init(), 0);
}

}  // namespace
