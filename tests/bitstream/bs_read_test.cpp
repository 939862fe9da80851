/*
 * Checks the byte-level reads of a Bitstream through its cache: refills, seeks, skips, the end of
 * the file and the code and text left in the error record. ReadTest runs a stream over FakeIo,
 * whose file contents, call counts and forced results let a test tell a read served from the
 * window from one that went to the file. RoundTripTest writes 1000 bytes through a spill stream,
 * flushes and rewinds it, and reads them back in several ways, over fake and real files.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bitstream/bs_read.h"
#include "bitstream/bs_write.h"
#include "bs_test_io.h"
#include "common/mp4mux_log.h"

namespace {

using bstest::FakeHandle;
using bstest::FakeIo;

constexpr const char* kSpill = "/a_stsz_2.tmp";
constexpr const char* kIn = "in.bin";

class ReadTest : public ::testing::Test {
 protected:
  // A stream over a file that already holds the given bytes.
  FakeHandle* openInput(const std::vector<uint8_t>& bytes, uint32_t u32Cache, uint32_t u32Flags = 0) {
    FakeHandle* h = io.openHandle(kIn);
    io.fs.files[kIn] = bytes;
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and this helper
    // returns the handle.
    EXPECT_EQ(mp4mux_open_bitstream_set(&bs, u32Cache, h, nullptr, &io.callbacks, &io.error, u32Flags), 0);
    return h;
  }
  // A spill stream holding the bytes in its cache only.
  void openMemory(const std::vector<uint8_t>& bytes) {
    // No handle, only a spill path, and a cache exactly as large as the data: the write fits, so
    // no file call is made.
    ASSERT_EQ(mp4mux_open_bitstream_set(&bs, static_cast<uint32_t>(bytes.size()), nullptr, kSpill, &io.callbacks,
                                        &io.error, 0),
              0);
    ASSERT_EQ(mp4mux_bs_write_bytes(&bs, bytes.data(), static_cast<int32_t>(bytes.size())),
              static_cast<int32_t>(bytes.size()));
    ASSERT_EQ(mp4mux_bs_fseek_reset(&bs, 0), 0);
  }
  // Also runs for tests that never opened the stream or have closed it themselves, so closing must
  // be harmless on a zeroed and on an already closed record.
  void TearDown() override { mp4mux_close_bitstream(&bs); }

  FakeIo io;
  Bitstream bs{};
};

// Without a stream there is no error record to fill, so the result code is the only report.
TEST_F(ReadTest, NullStreamIsRefusedByEveryOperation) {
  uint8_t aby[4];
  EXPECT_EQ(mp4mux_bs_read_1byte(nullptr), AV_ERR_NULL_POINTER);
  EXPECT_EQ(mp4mux_bs_read_be16(nullptr), AV_ERR_NULL_POINTER);
  EXPECT_EQ(mp4mux_bs_read_le32(nullptr), AV_ERR_NULL_POINTER);
  EXPECT_EQ(mp4mux_bs_read_be64(nullptr), AV_ERR_NULL_POINTER);
  EXPECT_EQ(mp4mux_bs_read_le64(nullptr), AV_ERR_NULL_POINTER);
  EXPECT_EQ(mp4mux_bs_read_bytes(nullptr, aby, 4), AV_ERR_NULL_POINTER);
  EXPECT_EQ(mp4mux_bs_skip_bytes(nullptr, 1), AV_ERR_NULL_POINTER);
  EXPECT_EQ(mp4mux_bs_fseek(nullptr, 0), AV_ERR_NULL_POINTER);
  EXPECT_EQ(mp4mux_bs_fseek_reset(nullptr, 0), AV_ERR_NULL_POINTER);
  EXPECT_EQ(mp4mux_bs_ready_cache(nullptr, 0), AV_ERR_NULL_POINTER);
}

// The readers differ in return type, so each case wraps its own in a lambda without captures,
// which converts to this pointer and widens the result to 64 bits.
struct FieldCase {
  const char* name;
  std::vector<uint8_t> bytes;
  int64_t (*read)(Bitstream*);
  int64_t value;
};

// ReadTest is a plain fixture, so the parameter interface is added here rather than inherited from
// it.
class FieldReaderTest : public ReadTest, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(FieldReaderTest, AssemblesTheBytes) {
  // A cache of 3 bytes makes the 4 and 8 byte fields cross refills; an 8-byte field needs windows
  // of 3, 3 and 2 bytes.
  openInput(GetParam().bytes, 3);
  EXPECT_EQ(GetParam().read(&bs), GetParam().value);
}

// With the top bit set, the 64-bit readers give the high half alone, sign-extended: for be64TopBit
// that is -2147483648, and the low half's 1 is lost. The 32-bit reader keeps all its bits, so
// be32TopBit is -2147483647.
INSTANTIATE_TEST_SUITE_P(
    Readers, FieldReaderTest,
    ::testing::Values(
        FieldCase{"byte", {0xFE}, [](Bitstream* b) -> int64_t { return mp4mux_bs_read_1byte(b); }, 0xFE},
        FieldCase{"be16", {0x12, 0x34}, [](Bitstream* b) -> int64_t { return mp4mux_bs_read_be16(b); }, 0x1234},
        FieldCase{"le16", {0x12, 0x34}, [](Bitstream* b) -> int64_t { return mp4mux_bs_read_le16(b); }, 0x3412},
        FieldCase{"be32",
                  {0x12, 0x34, 0x56, 0x78},
                  [](Bitstream* b) -> int64_t { return mp4mux_bs_read_be32(b); },
                  0x12345678},
        FieldCase{"le32",
                  {0x12, 0x34, 0x56, 0x78},
                  [](Bitstream* b) -> int64_t { return mp4mux_bs_read_le32(b); },
                  0x78563412},
        FieldCase{"be32TopBit",
                  {0x80, 0, 0, 1},
                  [](Bitstream* b) -> int64_t { return mp4mux_bs_read_be32(b); },
                  int32_t(0x80000001)},
        FieldCase{"be64", {0, 0, 0, 1, 0, 0, 0, 2}, [](Bitstream* b) { return mp4mux_bs_read_be64(b); }, 0x100000002},
        FieldCase{"le64", {2, 0, 0, 0, 1, 0, 0, 0}, [](Bitstream* b) { return mp4mux_bs_read_le64(b); }, 0x100000002},
        // A high half with its top bit set comes back as a negative result.
        FieldCase{"be64TopBit",
                  {0x80, 0, 0, 0, 0, 0, 0, 1},
                  [](Bitstream* b) { return mp4mux_bs_read_be64(b); },
                  int32_t(0x80000000)},
        FieldCase{"le64TopBit",
                  {0, 0, 0, 0, 0, 0, 0, 0x80},
                  [](Bitstream* b) { return mp4mux_bs_read_le64(b); },
                  int32_t(0x80000000)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReadTest, ShortRefillGivesAShorterWindowAndEndOfFileFollows) {
  openInput({1, 2, 3}, 8);
  EXPECT_EQ(mp4mux_bs_read_be16(&bs), 0x0102);
  // The refill asked for up to 8 bytes and got 3, which is a shorter window and not an error; the
  // end is reported only when a read finds nothing left.
  EXPECT_EQ(bs.u32BufLen, 3u);
  EXPECT_EQ(bs.pbyEnd, bs.pbyCache + 3);
  EXPECT_EQ(io.error.s32Code, 0);
  EXPECT_EQ(mp4mux_bs_read_1byte(&bs), 3);
  EXPECT_EQ(mp4mux_bs_read_1byte(&bs), AV_ERR_END_OF_FILE);
  EXPECT_EQ(bstest::errorText(io.error), "the end of the file(bs_read_1byte)");
  EXPECT_EQ(bs.pbyBuf, nullptr);
  // Dropping the window keeps the logical position at 3, so another read meets the end of the file
  // again.
  EXPECT_EQ(mp4mux_bs_file_pos(&bs), 3);
  EXPECT_EQ(mp4mux_bs_read_1byte(&bs), AV_ERR_END_OF_FILE);
}

TEST_F(ReadTest, TypedReaderReportsEndOfFileWithTheOneByteText) {
  openInput({1, 2}, 8);
  // Two of the four bytes exist; the reader runs out on the third, and no partial value is
  // returned.
  EXPECT_EQ(mp4mux_bs_read_be32(&bs), AV_ERR_END_OF_FILE);
  EXPECT_EQ(bstest::errorText(io.error), "the end of the file(bs_read_1byte)");
  EXPECT_EQ(mp4mux_bs_read_be64(&bs), AV_ERR_END_OF_FILE);
}

TEST_F(ReadTest, ReadBytesStopsAtTheEndOfTheFile) {
  openInput(bstest::pattern(10), 4);
  std::vector<uint8_t> out(16);
  EXPECT_EQ(mp4mux_bs_read_bytes(&bs, out.data(), 16), AV_ERR_END_OF_FILE);
  EXPECT_EQ(bstest::errorText(io.error), "the end of the file(bs_read_bytes)");
  // The 10 bytes before the end are delivered even though the result is only the error code, which
  // does not say how many arrived.
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 10), bstest::pattern(10));
  // A count of zero or less succeeds even at the end of the file, as there is nothing to fetch.
  EXPECT_EQ(mp4mux_bs_read_bytes(&bs, out.data(), 0), 0);
  EXPECT_EQ(mp4mux_bs_read_bytes(&bs, out.data(), -1), 0);
}

TEST_F(ReadTest, ReadBytesIntoItsOwnCacheInPiecesOfTheCacheSize) {
  std::vector<uint8_t> data = bstest::pattern(50);
  openInput(data, 8);
  std::vector<uint8_t> got;
  for (int32_t left = 50; left > 0; left -= 8) {
    // Pieces of 8 match the windows, so no piece spans a refill. With pieces of 5, the second
    // would put 3 bytes at the start of the cache and the refill for the other 2 would overwrite
    // them.
    int32_t piece = std::min(left, 8);
    ASSERT_EQ(mp4mux_bs_read_bytes(&bs, bs.pbyCache, piece), piece);
    got.insert(got.end(), bs.pbyCache, bs.pbyCache + piece);
  }
  EXPECT_EQ(got, data);
}

TEST_F(ReadTest, NullDestinationIsRefused) {
  openInput({1}, 4);
  EXPECT_EQ(mp4mux_bs_read_bytes(&bs, nullptr, 1), AV_ERR_NULL_POINTER);
  EXPECT_EQ(bstest::errorText(io.error), "Invalid Pointer");
  // The destination is checked before any refill, so a refused call does not move the file.
  EXPECT_EQ(io.fs.calls.read, 0);
}

TEST_F(ReadTest, StreamWithoutCacheCannotRefill) {
  FakeHandle* h = io.openHandle(kIn);
  io.fs.files[kIn] = {1, 2};
  // This way of opening takes neither callbacks nor an error record, so both are set beforehand
  // and must survive the open.
  bs.pstCallbacks = &io.callbacks;
  bs.pstLastError = &io.error;
  ASSERT_EQ(mp4mux_open_bitstream_from_external_memory(&bs, nullptr, 0, h), 0);
  EXPECT_EQ(mp4mux_bs_read_1byte(&bs), AV_ERR_INVALID_PARAMETER);
  EXPECT_EQ(bstest::errorText(io.error), "invalid data: cache is NULL(bs_read_1byte)");
  uint8_t aby[2];
  EXPECT_EQ(mp4mux_bs_read_bytes(&bs, aby, 2), AV_ERR_INVALID_PARAMETER);
  // The block reader words this failure differently from the one-byte reader, and callers may see
  // either text.
  EXPECT_EQ(bstest::errorText(io.error), "invalid pbyData: cache is NULL(bs_read_bytes)");
  EXPECT_EQ(io.fs.calls.read, 0);
}

TEST_F(ReadTest, FseekInsideTheWindowMovesThePositionOnly) {
  std::vector<uint8_t> data = bstest::pattern(32);
  openInput(data, 8);
  ASSERT_EQ(mp4mux_bs_read_1byte(&bs), data[0]);
  int reads = io.fs.calls.read;
  // The first read cached bytes 0 to 7, so target 5 is reached by moving the pointer, and so is
  // the step back to 0.
  EXPECT_EQ(mp4mux_bs_fseek(&bs, 5), 0);
  EXPECT_EQ(io.fs.calls.seek, 0);
  EXPECT_EQ(mp4mux_bs_read_1byte(&bs), data[5]);
  EXPECT_EQ(mp4mux_bs_fseek(&bs, 0), 0);
  EXPECT_EQ(mp4mux_bs_read_1byte(&bs), data[0]);
  EXPECT_EQ(io.fs.calls.read, reads);
  EXPECT_EQ(io.fs.calls.seek, 0);
}

TEST_F(ReadTest, FseekAtTheWindowEndOrBeforeItsStartSeeksTheFile) {
  std::vector<uint8_t> data = bstest::pattern(32);
  openInput(data, 8);
  ASSERT_EQ(mp4mux_bs_read_1byte(&bs), data[0]);
  // The window covers 0 to 7, and target 8, one past its last byte, already counts as outside: the
  // window is dropped and the file is sought.
  EXPECT_EQ(mp4mux_bs_fseek(&bs, 8), 0);
  EXPECT_EQ(io.fs.calls.seek, 1);
  EXPECT_EQ(bs.pbyBuf, nullptr);
  EXPECT_EQ(mp4mux_bs_read_1byte(&bs), data[8]);
  EXPECT_EQ(bs.s64BufFilePos, 8);
  EXPECT_EQ(mp4mux_bs_fseek(&bs, 2), 0);
  EXPECT_EQ(io.fs.calls.seek, 2);
  EXPECT_EQ(mp4mux_bs_read_1byte(&bs), data[2]);
  // A far target must not alias into the window through a 32-bit difference.
  EXPECT_EQ(mp4mux_bs_fseek(&bs, 2 + (int64_t{1} << 32)), 0);
  // The window now starts at 2, so the difference to the target is exactly 2^32, whose low 32 bits
  // are 0. The third seek shows that it was not taken for the window's first byte.
  EXPECT_EQ(io.fs.calls.seek, 3);
}

TEST_F(ReadTest, FseekFailureIsRecordedWithTheTarget) {
  openInput(bstest::pattern(8), 4);
  // A positive result counts as a failure too; only 0 is success.
  io.fs.seekResult = 1;
  EXPECT_EQ(mp4mux_bs_fseek(&bs, 6), AV_ERR_FILE_SEEK);
  EXPECT_EQ(bstest::errorText(io.error), "can't seek to position mp4 wants in fseek64(bs_fseek)");
  EXPECT_EQ(io.error.s64Info, 6);
}

TEST_F(ReadTest, SkipInsideTheWindowDoesNoIo) {
  std::vector<uint8_t> data = bstest::pattern(32);
  openInput(data, 8);
  ASSERT_EQ(mp4mux_bs_read_1byte(&bs), data[0]);
  int calls = io.fs.calls.total();
  EXPECT_EQ(mp4mux_bs_skip_bytes(&bs, 4), 0);
  EXPECT_EQ(mp4mux_bs_read_1byte(&bs), data[5]);
  // The position is 6 here, so -3 leads to byte 3, still inside the window of 0 to 7.
  EXPECT_EQ(mp4mux_bs_skip_bytes(&bs, -3), 0);
  EXPECT_EQ(mp4mux_bs_read_1byte(&bs), data[3]);
  EXPECT_EQ(mp4mux_bs_skip_bytes(&bs, 4), 0);  // to the window end
  // Position 4 plus 4 is the window end, which a skip reaches without a file call, unlike
  // mp4mux_bs_fseek to the same place. The refill comes with the read below.
  EXPECT_EQ(io.fs.calls.total(), calls);
  EXPECT_EQ(mp4mux_bs_read_1byte(&bs), data[8]);
}

TEST_F(ReadTest, SkipBeyondTheWindowSeeksToTheLogicalTarget) {
  std::vector<uint8_t> data = bstest::pattern(64);
  openInput(data, 8);
  ASSERT_EQ(mp4mux_bs_read_be16(&bs), (data[0] << 8) | data[1]);
  EXPECT_EQ(mp4mux_bs_skip_bytes(&bs, 20), 0);
  EXPECT_EQ(io.fs.calls.seek, 1);
  // The position was 2 while the file already stood at 8 after the refill. The target is counted
  // from the former, 2 + 20 = 22; a seek relative to the file would have landed on 28.
  EXPECT_EQ(mp4mux_bs_read_1byte(&bs), data[22]);
  // Backwards past the window start (window 22..30, position 23).
  EXPECT_EQ(mp4mux_bs_skip_bytes(&bs, -10), 0);
  EXPECT_EQ(mp4mux_bs_read_1byte(&bs), data[13]);
}

TEST_F(ReadTest, SkipSeekFailureIsRecordedWithTheTarget) {
  openInput(bstest::pattern(32), 4);
  ASSERT_GE(mp4mux_bs_read_1byte(&bs), 0);
  io.fs.seekResult = -1;
  EXPECT_EQ(mp4mux_bs_skip_bytes(&bs, 10), AV_ERR_FILE_SEEK);
  EXPECT_EQ(bstest::errorText(io.error), "can't seek to position mp4 wants in fseek64(bs_fseek)");
  // One byte was read, so the target is 1 + 10 = 11: the record holds the absolute position, not
  // the distance.
  EXPECT_EQ(io.error.s64Info, 11);
}

// A seek whose write-out the medium refused lost bytes as a failed write
// does; any other failure stays a seek failure, with the failure line
// printed or not.
TEST_F(ReadTest, SeekThatCouldNotWriteOutIsAWriteFailure) {
  struct Case {
    int32_t s32Errno;
    // Printing may change errno, so the cases with logging on check that the error is judged by
    // the value the seek left.
    bool bLog;
    int32_t s32Code;
  };
  for (const Case& c : {Case{ENOSPC, false, AV_ERR_FILE_WRITE}, Case{ENOSPC, true, AV_ERR_FILE_WRITE},
                        Case{EIO, true, AV_ERR_FILE_WRITE}, Case{ESPIPE, true, AV_ERR_FILE_SEEK}}) {
    SCOPED_TRACE(testing::Message() << "errno " << c.s32Errno << (c.bLog ? ", logged" : ""));
    SetPrintLogsAvBs(c.bLog ? 1u << LOG_BIT_ERROR : 0);
    openInput(bstest::pattern(32), 4);
    ASSERT_GE(mp4mux_bs_read_1byte(&bs), 0);
    io.fs.seekResult = -1;
    io.fs.seekErrno = c.s32Errno;
    // Captured only to keep the failure line out of the test output; its text is not checked here.
    testing::internal::CaptureStdout();
    EXPECT_EQ(mp4mux_bs_skip_bytes(&bs, 10), c.s32Code);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(io.error.s32Code, c.s32Code);
    SetPrintLogsAvBs(0);
    io.fs.seekResult = 0;
    io.fs.seekErrno = 0;
    mp4mux_close_bitstream(&bs);
    // Neighbouring cases expect the same code, so a code left over from one could make the next
    // pass wrongly.
    mp4mux_clear_last_error(&io.error);
  }
}

TEST_F(ReadTest, FseekResetPassesTheSeekResultBack) {
  openInput(bstest::pattern(16), 4);
  ASSERT_GE(mp4mux_bs_read_1byte(&bs), 0);
  io.fs.seekResult = 5;
  // The callback's own result comes back unchanged, not AV_ERR_FILE_SEEK, and the error record
  // stays empty. The window is dropped and the new position noted despite the failure, so that the
  // call can simply be repeated.
  EXPECT_EQ(mp4mux_bs_fseek_reset(&bs, 9), 5);
  EXPECT_EQ(bs.pbyBuf, nullptr);
  EXPECT_EQ(bs.s64BufFilePos, 9);
  EXPECT_EQ(io.error.s32Code, 0);
  io.fs.seekResult = 0;
  EXPECT_EQ(mp4mux_bs_fseek_reset(&bs, 9), 0);
  EXPECT_EQ(mp4mux_bs_read_1byte(&bs), bstest::pattern(16)[9]);
}

TEST_F(ReadTest, ReadyCacheSeeksWithoutLogging) {
  // Error logging is switched on first; otherwise the empty output expected below would prove
  // nothing.
  SetPrintLogsAvBs(1u << LOG_BIT_ERROR);
  openInput(bstest::pattern(16), 4);
  ASSERT_GE(mp4mux_bs_read_1byte(&bs), 0);
  io.fs.seekResult = -1;
  // Flushed before the capture so that earlier buffered text stays out of it, and again afterwards
  // so that nothing printed meanwhile is missed.
  fflush(stdout);
  testing::internal::CaptureStdout();
  int32_t s32Ret = mp4mux_bs_ready_cache(&bs, 3);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  SetPrintLogsAvBs(0);
  EXPECT_EQ(s32Ret, -1);
  EXPECT_EQ(bs.pbyBuf, nullptr);
  EXPECT_EQ(io.error.s32Code, 0);
  io.fs.seekResult = 0;
  EXPECT_EQ(mp4mux_bs_ready_cache(&bs, 3), 0);
  EXPECT_EQ(mp4mux_bs_read_1byte(&bs), bstest::pattern(16)[3]);
}

TEST_F(ReadTest, NullStreamResetIsLogged) {
  SetPrintLogsAvBs(1u << LOG_BIT_ERROR);
  fflush(stdout);
  testing::internal::CaptureStdout();
  int32_t s32Ret = mp4mux_bs_fseek_reset(nullptr, 77);
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  SetPrintLogsAvBs(0);
  EXPECT_EQ(s32Ret, AV_ERR_NULL_POINTER);
  // The whole line is compared, colour codes and number included, so a change to the log text has
  // to be made here too.
  EXPECT_EQ(out, "\x1b[31m[AV_BS   945]AV_ERR_NULL_POINTER, s64SeekPos:77\x1b[0m\n");
}

TEST_F(ReadTest, FailingResetIsLogged) {
  SetPrintLogsAvBs(1u << LOG_BIT_ERROR);
  openInput(bstest::pattern(4), 4);
  io.fs.seekResult = -2;
  fflush(stdout);
  testing::internal::CaptureStdout();
  int32_t s32Ret = mp4mux_bs_fseek_reset(&bs, 12);
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  SetPrintLogsAvBs(0);
  EXPECT_EQ(s32Ret, -2);
  EXPECT_EQ(out, "\x1b[31m[AV_BS   964]Err(-2) in io_fseek64, s64SeekPos:12\x1b[0m\n");
  // The failure is told by the log line and the result alone; the error record stays untouched.
  EXPECT_EQ(io.error.s32Code, 0);
}

// A stream without a file has nothing beyond its window, and never hands a
// null handle to the file callbacks.
TEST_F(ReadTest, MemoryStreamReadsItsCacheAndEndsThere) {
  std::vector<uint8_t> data = bstest::pattern(6);
  openMemory(data);
  std::vector<uint8_t> out(6);
  EXPECT_EQ(mp4mux_bs_read_bytes(&bs, out.data(), 6), 6);
  EXPECT_EQ(out, data);
  EXPECT_EQ(mp4mux_bs_read_1byte(&bs), AV_ERR_END_OF_FILE);
  EXPECT_EQ(bstest::errorText(io.error), "the end of the file(bs_read_1byte)");
  EXPECT_EQ(mp4mux_bs_read_bytes(&bs, out.data(), 1), AV_ERR_END_OF_FILE);
  EXPECT_EQ(bstest::errorText(io.error), "the end of the file(bs_read_bytes)");
  // Meeting the end did not discard the window of this stream, so it can be rewound to 0 and read
  // again, whereas a file stream drops its window there.
  EXPECT_EQ(mp4mux_bs_ready_cache(&bs, 0), 0);
  EXPECT_EQ(mp4mux_bs_read_be16(&bs), (data[0] << 8) | data[1]);
  EXPECT_EQ(mp4mux_bs_fseek(&bs, 4), 0);
  EXPECT_EQ(mp4mux_bs_read_1byte(&bs), data[4]);
  EXPECT_EQ(io.fs.calls.total(), 0);
}

TEST_F(ReadTest, ReadyCacheOnAMemoryStreamWithoutWindowFindsNothing) {
  ASSERT_EQ(mp4mux_open_bitstream_set(&bs, 8, nullptr, kSpill, &io.callbacks, &io.error, 0), 0);
  // The stream has a cache of 8 bytes but nothing was written to it, so there is no window to go
  // back to; the bare record below has no cache at all and gets a different code.
  EXPECT_EQ(mp4mux_bs_ready_cache(&bs, 0), AV_ERR_END_OF_FILE);
  EXPECT_EQ(bstest::errorText(io.error), "the end of the file(bs_ready_cache)");
  Bitstream bare{};
  bare.pstLastError = &io.error;
  EXPECT_EQ(mp4mux_bs_ready_cache(&bare, 0), AV_ERR_INVALID_PARAMETER);
  EXPECT_EQ(bstest::errorText(io.error), "invalid data: cache is NULL(bs_ready_cache)");
  EXPECT_EQ(io.fs.calls.total(), 0);
}

TEST_F(ReadTest, ExactReadAsksForTheRequestAndGrowsTheCache) {
  std::vector<uint8_t> data = bstest::pattern(20);
  openInput(data, 2, BS_FLAG_EXACT_READ);
  std::vector<uint8_t> out(6);
  EXPECT_EQ(mp4mux_bs_read_bytes(&bs, out.data(), 6), 6);
  EXPECT_EQ(out, std::vector<uint8_t>(data.begin(), data.begin() + 6));
  // With this flag the 6-byte request is fetched in a single read, for which the cache grows from
  // 2 to 6 bytes.
  EXPECT_EQ(io.fs.calls.read, 1);
  EXPECT_EQ(bs.u32CacheSize, 6u);
  EXPECT_EQ(mp4mux_bs_read_1byte(&bs), data[6]);
  // A refill asks only for what the caller wants, even with room for 6 bytes, so the two
  // single-byte reads cost one file read each: three in all.
  EXPECT_EQ(bs.u32BufLen, 1u);
  EXPECT_EQ(mp4mux_bs_read_1byte(&bs), data[7]);
  EXPECT_EQ(io.fs.calls.read, 3);
}

TEST_F(ReadTest, ExactReadGrowthFailureIsRecorded) {
  openInput(bstest::pattern(20), 2, BS_FLAG_EXACT_READ);
  io.fs.failRealloc = true;
  std::vector<uint8_t> out(6);
  EXPECT_EQ(mp4mux_bs_read_bytes(&bs, out.data(), 6), AV_ERR_INSUFFICIENT_MEMORY);
  EXPECT_EQ(bstest::errorText(io.error), "Insufficient memory to re-allocate of bitstream");
  // A failed realloc leaves the old block valid, so the stream must keep its pointer for the close
  // to release it.
  EXPECT_NE(bs.pbyCache, nullptr);
  EXPECT_EQ(io.fs.calls.read, 0);
}

// Written through a spill stream, flushed and rewound as the trailer does,
// then read back in several ways.
struct RoundTrip {
  uint32_t cache;
  bool realFile;
};

class RoundTripTest : public ::testing::TestWithParam<RoundTrip> {
 protected:
  void SetUp() override {
    if (GetParam().realFile) {
      name = dir.file("v_stsz_1.tmp");
      callbacks = BsCallbacks{bstest::heapMemCallbacks(), bstest::stdioFileCallbacks()};
    } else {
      name = kSpill;
      callbacks = fake.callbacks;
    }
    // Opened with a path and no handle, as a spill stream. It is given the address of the
    // callbacks, which are therefore a member that lives as long as the stream.
    ASSERT_EQ(mp4mux_open_bitstream_set(&bs, GetParam().cache, nullptr, name.c_str(), &callbacks, &error, 0), 0);
    data = bstest::pattern(1000);
    // Fields and blocks of mixed sizes, so that they straddle windows.
    size_t i = 0;
    while (i < data.size()) {
      // The lengths run 1, 2, 4, 8, 3, 6, 12, 11 and so on, up to 13, and the last is cut so that
      // the total is exactly 1000.
      size_t n = std::min<size_t>(1 + i % 13, data.size() - i);
      if (n == 4) {
        // Built big-endian so that the file receives the bytes in their original order. The first
        // byte is widened to unsigned because shifting a promoted int by 24 could reach the sign
        // bit.
        uint32_t u32 = (uint32_t{data[i]} << 24) | (data[i + 1] << 16) | (data[i + 2] << 8) | data[i + 3];
        ASSERT_EQ(mp4mux_bs_write_be32(&bs, u32), 0);
      } else {
        ASSERT_EQ(mp4mux_bs_write_bytes(&bs, data.data() + i, static_cast<int32_t>(n)), static_cast<int32_t>(n));
      }
      i += n;
    }
    // Puts the tail still in the cache into the file before the rewind; the result only has to be
    // non-negative.
    ASSERT_GE(mp4mux_bs_write_flush(&bs), 0);
    ASSERT_EQ(mp4mux_bs_fseek_reset(&bs, 0), 0);
  }
  void TearDown() override {
    mp4mux_close_bitstream(&bs);
    if (GetParam().realFile) {
      // Closing a spill stream removes its file; only the real file can be looked for on disk.
      EXPECT_FALSE(bstest::fileExists(name));
    }
  }

  bstest::TempDir dir;
  FakeIo fake;
  BsCallbacks callbacks{};
  LastError error{};
  Bitstream bs{};
  std::string name;
  std::vector<uint8_t> data;
};

TEST_P(RoundTripTest, BlockReadsGiveBackEveryByte) {
  std::vector<uint8_t> got;
  std::vector<uint8_t> piece(7);
  while (got.size() < data.size()) {
    // 1000 is 142 * 7 + 6, so the last request is cut to 6; asking for 7 would return the
    // end-of-file code instead of a count.
    int32_t n = static_cast<int32_t>(std::min<size_t>(7, data.size() - got.size()));
    ASSERT_EQ(mp4mux_bs_read_bytes(&bs, piece.data(), n), n);
    got.insert(got.end(), piece.begin(), piece.begin() + n);
  }
  EXPECT_EQ(got, data);
  EXPECT_EQ(mp4mux_bs_read_1byte(&bs), AV_ERR_END_OF_FILE);
}

TEST_P(RoundTripTest, PiecesOfTheCacheSizeIntoTheCacheGiveBackEveryByte) {
  std::vector<uint8_t> got;
  while (got.size() < data.size()) {
    // Each piece is as large as the cache and thus matches one window, so a refill never
    // overwrites bytes of the piece being delivered. For a cache of 64 that makes 15 full pieces
    // and one of 40.
    int32_t n = static_cast<int32_t>(std::min<size_t>(GetParam().cache, data.size() - got.size()));
    ASSERT_EQ(mp4mux_bs_read_bytes(&bs, bs.pbyCache, n), n);
    got.insert(got.end(), bs.pbyCache, bs.pbyCache + n);
  }
  EXPECT_EQ(got, data);
}

TEST_P(RoundTripTest, OneByteReadsGiveBackEveryByte) {
  std::vector<uint8_t> got;
  for (size_t i = 0; i < data.size(); ++i) {
    int32_t s32Byte = mp4mux_bs_read_1byte(&bs);
    // ASSERT stops at the first failed read; otherwise an error code would be cut to a byte and
    // added to the result.
    ASSERT_GE(s32Byte, 0) << "at " << i;
    got.push_back(static_cast<uint8_t>(s32Byte));
  }
  EXPECT_EQ(got, data);
  EXPECT_EQ(mp4mux_bs_file_pos(&bs), 1000);
}

// A cache of 1 byte refills for each byte, 3 is smaller than a four-byte field, and 999 is one
// byte short of the data, so the spill just becomes necessary.
INSTANTIATE_TEST_SUITE_P(Caches, RoundTripTest,
                         ::testing::Values(RoundTrip{1, false}, RoundTrip{3, false}, RoundTrip{64, false},
                                           RoundTrip{999, false}, RoundTrip{1, true}, RoundTrip{64, true}),
                         [](const auto& info) {
                           // The suffix keeps the names unique where a size occurs twice, as in
                           // 64Fake and 64File.
                           return std::to_string(info.param.cache) + (info.param.realFile ? "File" : "Fake");
                         });

}  // namespace
