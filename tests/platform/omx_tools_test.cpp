/*
 * Checks small platform helpers by their results: time text, saturating sums and products, and
 * zeroed memory blocks. The time cases run under a zone that is set for one scope and put back
 * afterwards, because the conversion follows the process-wide TZ setting. The arithmetic cases sit
 * just below, on and past the type limits, where wrapping and saturating give different answers.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <limits>
#include <string>

#include "platform/omxbase/omx_tools.h"

namespace {

// Sets TZ for one test and restores the previous zone afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    const char* old = getenv("TZ");
    // The value is copied before setenv, which may invalidate the pointer getenv returned.
    if (old) saved_ = old, had_ = true;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (had_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::string saved_;
  bool had_ = false;
};

std::string TimeText(int64_t us) {
  char text[OMXTOOLS_TIME_STRING_SIZE];
  EXPECT_EQ(OmxTools_GetTime_StringUsingTimestamp(text, us), text);
  // The conversion to std::string copies the text before the local array goes away.
  return text;
}

TEST(OmxToolsTime, LocalTimeTextOfMicroseconds) {
  struct Case {
    const char* zone;
    int64_t us;
    const char* text;
  };
  // POSIX zone strings count hours west of UTC, so JST-9 is nine hours ahead: 15:00 becomes 00:00
  // on the next day.
  const Case cases[] = {
      {"UTC0", 1797951600LL * 1000000, "20261222_150000"},
      {"UTC0", 1797951600LL * 1000000 + 999999, "20261222_150000"},
      {"UTC0", 951868799LL * 1000000, "20000229_235959"},
      {"UTC0", 0, "19700101_000000"},
      {"UTC0", -1, "19691231_235959"},  // still the last second of 1969
      {"JST-9", 1797951600LL * 1000000, "20261223_000000"},
      {"EST5", 1797951600LL * 1000000, "20261222_100000"},
  };
  for (const Case& c : cases) {
    ScopedTimeZone tz(c.zone);
    EXPECT_EQ(TimeText(c.us), c.text) << c.zone << " " << c.us;
  }
}

TEST(OmxToolsTime, NullTextAndFarFuture) {
  EXPECT_EQ(OmxTools_GetTime_StringUsingTimestamp(nullptr, 0), nullptr);
  ScopedTimeZone tz("UTC0");
  // The largest capture time a file name is made from, in microseconds.
  std::string far = TimeText(9223372036854774LL * 1000);
  EXPECT_LT(far.size(), static_cast<size_t>(OMXTOOLS_TIME_STRING_SIZE));
  // The year here has more than four digits, so the separator is found from the end: six time
  // digits follow it.
  EXPECT_EQ(far.substr(far.size() - 7, 1), "_");
}

TEST(OmxToolsArithmetic, SumsAndProductsSaturateOnOverflow) {
  constexpr uint64_t u64Max = std::numeric_limits<uint64_t>::max();
  constexpr uint32_t u32Max = std::numeric_limits<uint32_t>::max();
  constexpr size_t sizeMax = std::numeric_limits<size_t>::max();
  EXPECT_EQ(OmxTools_check_add_ull(1, 2), 3u);
  EXPECT_EQ(OmxTools_check_add_ull(u64Max - 1, 1), u64Max);
  EXPECT_EQ(OmxTools_check_add_ull(u64Max, 1), u64Max);
  // The true sum is 2^64, which would wrap to exactly 0.
  EXPECT_EQ(OmxTools_check_add_ull(1ULL << 63, 1ULL << 63), u64Max);
  EXPECT_EQ(OmxTools_check_add_uii(0xFFFFFFF0u, 0xF), u32Max);
  // One more than the line above, which reaches the maximum without overflowing.
  EXPECT_EQ(OmxTools_check_add_uii(0xFFFFFFF0u, 0x10), u32Max);
  EXPECT_EQ(OmxTools_check_add_uii(0x7FFFFFFFu, 0x7FFFFFFFu), 0xFFFFFFFEu);
  EXPECT_EQ(OmxTools_check_mul_size_t(1024, 1024), 1048576u);
  EXPECT_EQ(OmxTools_check_mul_size_t(0, sizeMax), 0u);
  EXPECT_EQ(OmxTools_check_mul_size_t(sizeMax / 2 + 1, 2), sizeMax);
  EXPECT_EQ(OmxTools_check_mul_size_t(1ULL << 32, 1ULL << 32), sizeMax);
}

TEST(OmxToolsMemory, FreshBlocksReadAsZero) {
  unsigned char* p = static_cast<unsigned char*>(OmxTools_malloc_v(4096));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 4096; i++) ASSERT_EQ(p[i], 0) << i;
  OmxTools_memset_v(p, 0xAB, 16);
  unsigned char q[16] = {};
  EXPECT_EQ(OmxTools_memcpy_v(q, p, 16), q);
  EXPECT_EQ(q[15], 0xAB);
  // The fill stopped after its 16 bytes.
  EXPECT_EQ(p[16], 0);
  OmxTools_free_v(p);
  OmxTools_free_v(nullptr);
  EXPECT_EQ(OmxTools_malloc_v(0), nullptr);
}

}  // namespace
