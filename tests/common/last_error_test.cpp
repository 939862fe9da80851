/*
 * Exercises the record in which a failing call leaves its code, text and detail value. Setting an
 * error writes the text from its start, and marks added afterwards are appended, so the text reads
 * as the failure followed by the places it passed through. The record is a plain struct owned by
 * the caller and has to be cleared before use, which the fixture does in SetUp. A parameterised
 * suite covers the text limit; null arguments, reading back and clearing follow.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/mp4mux_error.h"

namespace {

class LastErrorTest : public ::testing::Test {
 protected:
  void SetUp() override { mp4mux_clear_last_error(&err); }
  LastError err{};
};

TEST_F(LastErrorTest, MessageThenMarksFormTheTrail) {
  EXPECT_EQ(mp4mux_set_last_error(AV_ERR_NULL_POINTER, 7, "Invalid Pointer", &err), AV_ERR_NULL_POINTER);
  EXPECT_STREQ(err.szText, "Invalid Pointer");
  EXPECT_EQ(err.s32TextLen, 15);
  EXPECT_EQ(err.s64Info, 7);
  EXPECT_EQ(mp4mux_add_err_string("<mux_open", &err), AV_ERR_NULL_POINTER);
  EXPECT_STREQ(err.szText, "Invalid Pointer<mux_open");
  EXPECT_EQ(err.s32TextLen, 24);
}

// The return value is the code already held by the record, so it is 0 here even though the mark
// was written to the text.
TEST_F(LastErrorTest, MarkOnClearRecordReturnsZeroSoCallerCarriesOn) {
  EXPECT_EQ(mp4mux_add_err_string("<write_box_id", &err), 0);
  EXPECT_EQ(err.s32Code, 0);
  EXPECT_STREQ(err.szText, "<write_box_id");
}

// The length restarts with the text: it is 6 for "second", not 7 for "first<a" plus something.
TEST_F(LastErrorTest, LaterFailureRestartsTheTrail) {
  mp4mux_set_last_error(AV_ERR_FILE_WRITE, 0, "first", &err);
  mp4mux_add_err_string("<a", &err);
  mp4mux_set_last_error(AV_ERR_FILE_OPEN, 3, "second", &err);
  EXPECT_STREQ(err.szText, "second");
  EXPECT_EQ(err.s32Code, AV_ERR_FILE_OPEN);
  EXPECT_EQ(err.s32TextLen, 6);
}

// expectLen can be one more than expectTextChars: a length of 1024 says the record is full, while
// the text itself holds at most 1023 characters and a terminator.
struct CutCase {
  size_t messageLen;
  size_t markLen;
  size_t expectTextChars;
  int32_t expectLen;
};

class LastErrorCutTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(LastErrorCutTest, TextNeverCrossesTheBuffer) {
  const CutCase c = GetParam();
  LastError err{};
  mp4mux_clear_last_error(&err);
  const std::string message(c.messageLen, 'm');
  mp4mux_set_last_error(AV_ERR_FAIL, 0, message.c_str(), &err);
  // A markLen of 0 means no mark call, and the guard also keeps mark[0] from being written in an
  // empty string.
  if (c.markLen > 0) {
    std::string mark(c.markLen, 'k');
    mark[0] = '<';
    mp4mux_add_err_string(mark.c_str(), &err);
  }
  EXPECT_EQ(std::string(err.szText).size(), c.expectTextChars);
  EXPECT_EQ(err.s32TextLen, c.expectLen);
  EXPECT_EQ(err.szText[LAST_ERROR_TEXT_SIZE - 1], '\0');
}

// Lengths 1023 and 1024 both go with 1023 characters of text: 1000 + 23 fits with nothing lost,
// while 1000 + 30 loses 7 characters and reports 1024.
INSTANTIATE_TEST_SUITE_P(Cuts, LastErrorCutTest,
                         ::testing::Values(CutCase{2000, 0, 1023, 1024},   // long message kept to 1023 characters
                                           CutCase{2000, 10, 1023, 1024},  // a full record takes no mark
                                           CutCase{1024, 0, 1023, 1024},   // exactly 1024 characters is full
                                           CutCase{1023, 0, 1023, 1023},   // 1023 characters still fit whole
                                           CutCase{1023, 5, 1023, 1024},   // no room left: mark dropped, full
                                           CutCase{1000, 30, 1023, 1024},  // mark cut so byte 1023 ends the text
                                           CutCase{1000, 23, 1023, 1023},  // mark exactly fills the last slot
                                           CutCase{10, 20, 30, 30}));

TEST(LastErrorNullTest, MissingTextOrRecordChangesNothing) {
  LastError err{};
  mp4mux_clear_last_error(&err);
  mp4mux_set_last_error(AV_ERR_FILE_SEEK, 1, "kept", &err);
  // The code passed in comes back even when nothing is recorded, so a caller can still return it.
  EXPECT_EQ(mp4mux_set_last_error(AV_ERR_FILE_OPEN, 9, nullptr, &err), AV_ERR_FILE_OPEN);
  EXPECT_EQ(mp4mux_set_last_error(AV_ERR_FILE_OPEN, 9, "x", nullptr), AV_ERR_FILE_OPEN);
  EXPECT_EQ(mp4mux_add_err_string(nullptr, &err), 0);
  EXPECT_EQ(mp4mux_add_err_string("<x", nullptr), 0);
  EXPECT_EQ(err.s32Code, AV_ERR_FILE_SEEK);
  EXPECT_STREQ(err.szText, "kept");
  EXPECT_EQ(err.s64Info, 1);
}

TEST(LastErrorGetTest, CopiesCodeTextAddressAndDetail) {
  LastError err{};
  mp4mux_clear_last_error(&err);
  mp4mux_set_last_error(AV_ERR_FILE_WRITE, 4096, "can't write file(bs_write_flush)", &err);
  uint32_t code = 0;
  const char* text = nullptr;
  int64_t info = 0;
  mp4mux_get_last_error(&err, &code, &text, &info);
  EXPECT_EQ(static_cast<int32_t>(code), AV_ERR_FILE_WRITE);
  // Compared as pointers: the text handed back is the record's own array, so it changes when the
  // record does.
  EXPECT_EQ(text, err.szText);
  EXPECT_EQ(info, 4096);
}

TEST(LastErrorClearTest, ZeroesEveryTextByte) {
  LastError err;
  // A non-zero pattern goes in first so that a byte skipped by the clear would show.
  memset(&err, 0x5a, sizeof(err));
  mp4mux_clear_last_error(&err);
  EXPECT_EQ(err.s32Code, 0);
  EXPECT_EQ(err.s32TextLen, 0);
  EXPECT_EQ(err.s64Info, 0);
  for (char c : err.szText) {
    ASSERT_EQ(c, '\0');
  }
}

}  // namespace
