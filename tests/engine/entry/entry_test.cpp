/*
 * Exercises the MP4MUX operation entry from outside: version texts, creating and destroying an
 * instance, handle and parameter checks, the last-error record and the log switches. EntryTest
 * creates an instance through the entry with the callbacks from createParam and destroys it
 * afterwards. A test provokes a refusal and then reads its text with lastErrorText, which is an
 * entry operation itself. The test allocator shares two globals with the tests, so they must be
 * set before the create call. Tests that turn log switches on use EntryTest, because its teardown
 * sets them back.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "common/mp4mux_log.h"
#include "engine/mp4mux.h"

namespace {

int g_allocCalls;
bool g_failAlloc;

// The call is counted before it is refused, so a count of 0 means that the allocator was not
// called at all.
void* testAlloc(size_t n) {
  ++g_allocCalls;
  return g_failAlloc ? nullptr : calloc(1, n);
}
void testFree(void* p) { free(p); }
void* testCopy(void* d, const void* s, size_t n) { return memcpy(d, s, n); }
void* testFill(void* d, int b, size_t n) { return memset(d, b, n); }
void* testRealloc(void* p, size_t n) { return realloc(p, n); }
int32_t testRemove(const char*) { return 0; }

// Only the five memory callbacks and the file removal are set; the other file callbacks stay null,
// so a test built on this record must not get as far as real file work.
MuxCreateParam createParam() {
  MuxCreateParam p{};
  p.stMemCb.pfnAlloc = testAlloc;
  p.stMemCb.pfnFree = testFree;
  p.stMemCb.pfnCopy = testCopy;
  p.stMemCb.pfnFill = testFill;
  p.stMemCb.pfnRealloc = testRealloc;
  p.stFileCb.pfnRemove = testRemove;
  return p;
}

// The text is copied into a string, so later operations on the instance cannot change what the
// caller compares. EXPECT is used because an ASSERT cannot return from a function with a result.
std::string lastErrorText(MP4MUX_HANDLE h, int32_t* code = nullptr) {
  MuxErrorInfo info{};
  EXPECT_EQ(MP4MUX(MP4MUXOP_GET_LAST_ERROR, h, nullptr, &info), 0);
  if (code) *code = info.s32Code;
  return info.pszText ? info.pszText : "";
}

class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_allocCalls = 0;
    g_failAlloc = false;
    MuxCreateParam p = createParam();
    ASSERT_EQ(MP4MUX(MP4MUXOP_CREATE_INSTANCE, nullptr, &p, &handle), 0);
    ASSERT_NE(handle, nullptr);
  }
  void TearDown() override {
    // TearDown also runs when an ASSERT in SetUp failed, and then there may be no instance to
    // destroy.
    if (handle) {
      EXPECT_EQ(MP4MUX(MP4MUXOP_DESTROY_INSTANCE, handle, nullptr, nullptr), 0);
    }
    // The switches are globals that outlive the instance; left on, they would add lines to the
    // output of later tests.
    SetPrintLogsByMask(0, 0);
  }
  MP4MUX_HANDLE handle = nullptr;
};

TEST(EntryVersionTest, TextsWithoutInstance) {
  const char* version = nullptr;
  const char* date = nullptr;
  EXPECT_EQ(MP4MUX(MP4MUXOP_GET_VERSION, nullptr, &version, &date), 0);
  EXPECT_STREQ(version, "2.1.2.4");
  EXPECT_STREQ(date, "2022-08-18/17:53");
}

TEST(EntryVersionTest, MissingPointerWritesNothing) {
  // Each pointer is given once in each position with the other one missing, so both must be
  // checked before either text is stored.
  const char* version = "untouched";
  EXPECT_EQ(MP4MUX(MP4MUXOP_GET_VERSION, nullptr, &version, nullptr), AV_ERR_INVALID_HANDLE);
  EXPECT_STREQ(version, "untouched");
  EXPECT_EQ(MP4MUX(MP4MUXOP_GET_VERSION, nullptr, nullptr, &version), AV_ERR_INVALID_HANDLE);
  EXPECT_STREQ(version, "untouched");
}

TEST(EntryCreateTest, CopiesCallbacksIntoZeroedInstance) {
  MuxCreateParam p = createParam();
  MP4MUX_HANDLE h = nullptr;
  ASSERT_EQ(MP4MUX(MP4MUXOP_CREATE_INSTANCE, nullptr, &p, &h), 0);
  // The instance begins with the same memory and file tables.
  auto* mem = static_cast<MemCallbacks*>(h);
  EXPECT_EQ(mem->pfnAlloc, p.stMemCb.pfnAlloc);
  EXPECT_EQ(mem->pfnRealloc, p.stMemCb.pfnRealloc);
  // Stepping over one MemCallbacks lands on the file table only while it follows the memory table
  // directly; a member put between or before them breaks this.
  auto* file = reinterpret_cast<FileCallbacks*>(mem + 1);
  EXPECT_EQ(file->pfnRemove, p.stFileCb.pfnRemove);
  EXPECT_EQ(lastErrorText(h), "");
  EXPECT_EQ(MP4MUX(MP4MUXOP_DESTROY_INSTANCE, h, nullptr, nullptr), 0);
}

struct MissingSlot {
  // Becomes the suffix of the test name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  void (*clear)(MuxCreateParam&);
};

class EntryCreateMissingTest : public ::testing::TestWithParam<MissingSlot> {};

TEST_P(EntryCreateMissingTest, RequiredMemorySlotMissingFails) {
  MuxCreateParam p = createParam();
  GetParam().clear(p);
  // A marker that is never followed as a pointer: finding it unchanged shows that a refused create
  // leaves the caller's handle alone, which a null start value could not tell from being cleared.
  MP4MUX_HANDLE h = reinterpret_cast<MP4MUX_HANDLE>(0x1);
  g_allocCalls = 0;
  EXPECT_EQ(MP4MUX(MP4MUXOP_CREATE_INSTANCE, nullptr, &p, &h), AV_ERR_FAIL);
  EXPECT_EQ(h, reinterpret_cast<MP4MUX_HANDLE>(0x1));
  // The slots are checked before memory is asked for, so a refusal leaves nothing to free.
  EXPECT_EQ(g_allocCalls, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Slots, EntryCreateMissingTest,
    ::testing::Values(MissingSlot{"alloc", [](MuxCreateParam& p) { p.stMemCb.pfnAlloc = nullptr; }},
                      MissingSlot{"free", [](MuxCreateParam& p) { p.stMemCb.pfnFree = nullptr; }},
                      MissingSlot{"copy", [](MuxCreateParam& p) { p.stMemCb.pfnCopy = nullptr; }},
                      MissingSlot{"fill", [](MuxCreateParam& p) { p.stMemCb.pfnFill = nullptr; }},
                      MissingSlot{"realloc", [](MuxCreateParam& p) { p.stMemCb.pfnRealloc = nullptr; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EntryCreateTest, MissingRecordsAndFailedAllocation) {
  MuxCreateParam p = createParam();
  MP4MUX_HANDLE h = nullptr;
  EXPECT_EQ(MP4MUX(MP4MUXOP_CREATE_INSTANCE, nullptr, nullptr, &h), AV_ERR_FAIL);
  EXPECT_EQ(MP4MUX(MP4MUXOP_CREATE_INSTANCE, nullptr, &p, nullptr), AV_ERR_FAIL);
  // The parameters are complete this time, so the refusal comes from the allocator returning null.
  g_failAlloc = true;
  EXPECT_EQ(MP4MUX(MP4MUXOP_CREATE_INSTANCE, nullptr, &p, &h), AV_ERR_FAIL);
  g_failAlloc = false;
  EXPECT_EQ(h, nullptr);
}

TEST(EntryHandleTest, InstanceOperationsWithoutHandle) {
  MuxFrame frame{};
  MuxFinishParam fin{};
  MuxErrorInfo info{};
  // The unknown code 0x4242 is in the list to fix the order of checks: without a handle it gives
  // the handle error, while with one it gives AV_ERR_INVALID_PARAMETER.
  for (uint32_t op : std::initializer_list<uint32_t>{MP4MUXOP_OPEN, MP4M_PUT_ONE_FRAME, MP4M_PUT_PRIVATE_DATA,
                                                     MP4MUXOP_DESTROY_INSTANCE, MP4MUXOP_GET_LAST_ERROR, 0x4242u}) {
    EXPECT_EQ(MP4MUX(op, nullptr, &frame, &info), AV_ERR_INVALID_HANDLE) << op;
  }
  EXPECT_EQ(MP4MUX(MP4M_FINISH_SOURCE, nullptr, &fin, nullptr), AV_ERR_INVALID_HANDLE);
}

TEST_F(EntryTest, UnknownOperationIsRecorded) {
  EXPECT_EQ(MP4MUX(0x4242, handle, nullptr, nullptr), AV_ERR_INVALID_PARAMETER);
  int32_t code = 0;
  EXPECT_EQ(lastErrorText(handle, &code), "invalid operation code");
  EXPECT_EQ(code, AV_ERR_INVALID_PARAMETER);
}

// Two kinds of refusal are told apart: AV_ERR_INVALID_PARAMETER with a text naming the missing
// parameter, and AV_ERR_NULL_POINTER with a general text. Each text is compared whole, so a new
// error must not be appended to the one before.
TEST_F(EntryTest, MissingParameterRecords) {
  EXPECT_EQ(MP4MUX(MP4M_PUT_ONE_FRAME, handle, nullptr, nullptr), AV_ERR_INVALID_PARAMETER);
  EXPECT_EQ(lastErrorText(handle), "pParam1 is NULL");
  EXPECT_EQ(MP4MUX(MP4MUXOP_GET_LAST_ERROR, handle, nullptr, nullptr), AV_ERR_INVALID_PARAMETER);
  EXPECT_EQ(lastErrorText(handle), "pParam2 is NULL");
  EXPECT_EQ(MP4MUX(MP4MUXOP_OPEN, handle, nullptr, nullptr), AV_ERR_NULL_POINTER);
  EXPECT_EQ(lastErrorText(handle), "Invalid Pointer");
  EXPECT_EQ(MP4MUX(MP4M_PUT_PRIVATE_DATA, handle, nullptr, nullptr), AV_ERR_NULL_POINTER);
  EXPECT_EQ(lastErrorText(handle), "Invalid Pointer");
  // A finish without its record must not read through the missing pointer.
  EXPECT_EQ(MP4MUX(MP4M_FINISH_SOURCE, handle, nullptr, nullptr), AV_ERR_NULL_POINTER);
  EXPECT_EQ(lastErrorText(handle), "Invalid Pointer");
}

std::string captureStdout(const std::function<void()>& fn) {
  // Text still buffered from before would otherwise be flushed during the capture and be counted
  // as output of fn.
  fflush(stdout);
  testing::internal::CaptureStdout();
  fn();
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

TEST_F(EntryTest, DebugLogOperationSetsSwitchesAndConfirms) {
  uint32_t mask = 1, level = 0xFF;
  // The handle is null although the fixture has an instance: the switches belong to no instance.
  std::string out = captureStdout([&] { EXPECT_EQ(MP4MUX(MP4MUXOP_SET_DEBUG_LOG, nullptr, &mask, &level), 0); });
  // Both words are printed in decimal, 0xFF as 255, and the colour is reset only after the
  // newline. The comparison is exact, so the prefix and its number count too.
  EXPECT_EQ(out, "\x1b[31m[MP4_MUXER  2592]PRINT HIDDEN DEBUG LOG 1 255\n\x1b[0m");
  EXPECT_EQ(bMuxerTraceLog + bMuxerErrorLog + bCodecErrorLog + bIsomTraceLog + bBsErrorLog, 5);
  mask = 0x80;
  level = 0x40;
  out = captureStdout([&] { EXPECT_EQ(MP4MUX(MP4MUXOP_SET_DEBUG_LOG, nullptr, &mask, &level), 0); });
  EXPECT_NE(out.find("PRINT HIDDEN DEBUG LOG 128 64"), std::string::npos);
  // The second call replaces the first setting instead of adding to it: of the switches checked,
  // only this one stays on.
  EXPECT_EQ(bMuxerTraceLog, 1);
  EXPECT_EQ(bMuxerErrorLog + bCodecErrorLog + bIsomTraceLog + bIsomErrorLog + bBsErrorLog, 0);
}

TEST_F(EntryTest, DebugLogWithMissingWordIsRefused) {
  uint32_t word = 1;
  // Leaves bMuxerTraceLog at 1, a known state that the three refused calls below must not change.
  SetPrintLogsByMask(0x80, 0x40);
  EXPECT_EQ(MP4MUX(MP4MUXOP_SET_DEBUG_LOG, nullptr, &word, nullptr), AV_ERR_NULL_POINTER);
  EXPECT_EQ(MP4MUX(MP4MUXOP_SET_DEBUG_LOG, nullptr, nullptr, &word), AV_ERR_NULL_POINTER);
  // With a handle the refusal is also recorded in the instance; the two calls above have no place
  // for a text.
  EXPECT_EQ(MP4MUX(MP4MUXOP_SET_DEBUG_LOG, handle, &word, nullptr), AV_ERR_NULL_POINTER);
  EXPECT_EQ(lastErrorText(handle), "Invalid Pointer");
  EXPECT_EQ(bMuxerTraceLog, 1);  // switches untouched
}

TEST_F(EntryTest, FinishTraceLinesWithoutHandle) {
  SetPrintLogsByMask(0x80, 0x40);
  MuxFinishParam fin{};
  // The begin and end lines must both appear although the handle is refused, so an early return
  // must not skip the end line.
  const std::string out =
      captureStdout([&] { EXPECT_EQ(MP4MUX(MP4M_FINISH_SOURCE, nullptr, &fin, nullptr), AV_ERR_INVALID_HANDLE); });
  EXPECT_EQ(out,
            "\x1b[39m[MP4_MUXER  2203]Begin(MP4M_FINISH_SOURCE)\n\x1b[0m"
            "\x1b[39m[MP4_MUXER  2226]End(MP4M_FINISH_SOURCE)\n\x1b[0m");
}

TEST(EntryPathTest, LastComponent) {
  const char* p = "/mnt/rec/A.mp4";
  // Index 8 is the last slash, not the letter after it: the result is "/A.mp4". A name without a
  // slash gives null rather than the name itself, so callers need a fallback.
  EXPECT_EQ(mp4m_getlastcomponent(p), p + 8);
  EXPECT_EQ(mp4m_getlastcomponent("A.mp4"), nullptr);
  EXPECT_EQ(mp4m_getlastcomponent(nullptr), nullptr);
}

}  // namespace
