/*
 * Drives the write side of the bitstream library and checks results, stored bytes and counted I/O
 * calls. Bytes collect in a cache window that begins at file offset s64BufFilePos, with u32BufPos
 * as the position inside it; the window goes out when it overflows, on a flush, or when a seek
 * leaves it. Most cases run on FakeIo, which counts calls and injects faults, and the last two use
 * real files in a temp directory. Streams come in two kinds: spill streams own a name and create
 * their file on overflow, while output streams write through a handle that is already open.
 */
#include <gtest/gtest.h>

#include <cstring>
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
using bstest::WriteFault;

constexpr const char* kSpill = "/v_stts_1_A.mp4.tmp";
constexpr const char* kOut = "out.mp4";

class WriteTest : public ::testing::Test {
 protected:
  // A spill stream: a name, no handle, the stream's own cache.
  void openSpill(uint32_t u32Cache) {
    // An ASSERT in a helper ends just the helper, not the calling test, so a failed open shows up
    // again in the checks that follow.
    ASSERT_EQ(mp4mux_open_bitstream_set(&bs, u32Cache, nullptr, kSpill, &io.callbacks, &io.error, 0), 0);
  }
  // An output stream over a handle that is already open at offset pos.
  FakeHandle* openOutput(uint32_t u32Cache, int64_t pos = 0) {
    FakeHandle* h = io.openHandle(kOut, pos);
    // EXPECT is needed here because gtest's ASSERT macros do not compile in a function that
    // returns a value.
    EXPECT_EQ(mp4mux_open_bitstream_set(&bs, u32Cache, h, nullptr, &io.callbacks, &io.error, 0), 0);
    return h;
  }
  void writeAll(const std::vector<uint8_t>& data) {
    // The write returns the number of bytes taken, so a partial or failed write, which gives
    // another number, is caught here.
    ASSERT_EQ(mp4mux_bs_write_bytes(&bs, data.data(), static_cast<int32_t>(data.size())),
              static_cast<int32_t>(data.size()));
  }
  // Runs after tests that have already closed bs and after the one that never opens it, so closing
  // must tolerate both a second call and a zeroed stream.
  void TearDown() override { mp4mux_close_bitstream(&bs); }

  // The stream keeps pointers to the callbacks and the error record in here, so io has to live
  // until TearDown has closed bs.
  FakeIo io;
  // Zeroed, since open keeps some fields as it finds them; a caller cache, for one, is read from
  // pbyCache.
  Bitstream bs{};
};

// A null stream has to be turned away before anything is read through it. The set variant of open
// does receive an error record of its own, yet that record must still show code 0 at the end.
TEST_F(WriteTest, NullStreamIsRefusedByEveryOperation) {
  uint8_t u8 = 0;
  EXPECT_EQ(mp4mux_open_bitstream_set(nullptr, 8, nullptr, kSpill, &io.callbacks, &io.error, 0), AV_ERR_NULL_POINTER);
  EXPECT_EQ(mp4mux_open_bitstream(nullptr, 8, nullptr), AV_ERR_NULL_POINTER);
  EXPECT_EQ(mp4mux_open_bitstream_from_external_memory(nullptr, &u8, 1, nullptr), AV_ERR_NULL_POINTER);
  EXPECT_EQ(mp4mux_close_bitstream_from_external_memory(nullptr), AV_ERR_NULL_POINTER);
  EXPECT_EQ(mp4mux_bs_write_1byte(nullptr, &u8), AV_ERR_NULL_POINTER);
  EXPECT_EQ(mp4mux_bs_write_bytes(nullptr, &u8, 1), AV_ERR_NULL_POINTER);
  EXPECT_EQ(mp4mux_bs_write_be8(nullptr, 1), AV_ERR_NULL_POINTER);
  EXPECT_EQ(mp4mux_bs_write_le16(nullptr, 1), AV_ERR_NULL_POINTER);
  EXPECT_EQ(mp4mux_bs_write_be64(nullptr, 1), AV_ERR_NULL_POINTER);
  EXPECT_EQ(mp4mux_bs_write_flush(nullptr), AV_ERR_NULL_POINTER);
  EXPECT_EQ(mp4mux_bs_write_fseek(nullptr, 0), AV_ERR_NULL_POINTER);
  EXPECT_EQ(mp4mux_bs_write_fseek_reset(nullptr, 0), AV_ERR_NULL_POINTER);
  EXPECT_EQ(mp4mux_bs_file_pos(nullptr), AV_ERR_NULL_POINTER);
  // Returns nothing to compare, so the check is that the call comes back at all.
  mp4mux_close_bitstream(nullptr);
  EXPECT_EQ(io.fs.calls.total(), 0);
  EXPECT_EQ(io.error.s32Code, 0);
}

// One way of making an open fail. The callable gets the fake and the stream so that it can arm a
// fault or preset fields before it calls open.
struct OpenFailure {
  const char* name;
  std::function<int32_t(FakeIo&, Bitstream&)> open;
  // Expected twice: as the return value and as the code in the error record.
  int32_t code;
  const char* text;
};

class OpenFailureTest : public ::testing::TestWithParam<OpenFailure> {};

TEST_P(OpenFailureTest, ReportsCodeAndText) {
  FakeIo io;
  Bitstream bs{};
  EXPECT_EQ(GetParam().open(io, bs), GetParam().code);
  EXPECT_EQ(io.error.s32Code, GetParam().code);
  EXPECT_EQ(bstest::errorText(io.error), GetParam().text);
}

// Lives at namespace scope so that the lambda below can name it without a capture.
uint8_t g_callerCache[16];

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenFailureTest,
    ::testing::Values(OpenFailure{"NoHandleNoName",
                                  [](FakeIo& io, Bitstream& bs) {
                                    return mp4mux_open_bitstream_set(&bs, 8, nullptr, nullptr, &io.callbacks, &io.error,
                                                                     0);
                                  },
                                  AV_ERR_INVALID_PARAMETER, "There must be at least one of these parameters"},
                      OpenFailure{"CallerCacheOfSizeZero",
                                  [](FakeIo& io, Bitstream& bs) {
                                    // Size 0 is an error just because the caller brings the cache.
                                    // Without the flag the same size is accepted and yields a
                                    // one-byte cache, as
                                    // CacheSizeZeroGivesAOneByteCacheThatWritesEachPreviousByte
                                    // shows.
                                    bs.pbyCache = g_callerCache;
                                    return mp4mux_open_bitstream_set(&bs, 0, nullptr, kSpill, &io.callbacks, &io.error,
                                                                     BS_FLAG_CALLER_CACHE);
                                  },
                                  AV_ERR_INVALID_PARAMETER, "invalid cache size"},
                      OpenFailure{"AllocationFails",
                                  [](FakeIo& io, Bitstream& bs) {
                                    // The fault must be armed before the open, because the cache
                                    // is allocated during that call.
                                    io.fs.failAlloc = true;
                                    return mp4mux_open_bitstream_set(&bs, 8, nullptr, kSpill, &io.callbacks, &io.error,
                                                                     0);
                                  },
                                  AV_ERR_INSUFFICIENT_MEMORY, "Insufficient memory to allocate(open_bitstream)"},
                      OpenFailure{"PlainOpenAllocationFails",
                                  [](FakeIo& io, Bitstream& bs) {
                                    io.fs.failAlloc = true;
                                    // This open takes neither callbacks nor an error record, so
                                    // both have to be in the stream beforehand; they supply the
                                    // allocator and the place for the message.
                                    bs.pstCallbacks = &io.callbacks;
                                    bs.pstLastError = &io.error;
                                    return mp4mux_open_bitstream(&bs, 8, nullptr);
                                  },
                                  AV_ERR_INSUFFICIENT_MEMORY, "Insufficient memory to allocate(open_bitstream)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Fills the window fields with stale values first, since on a zeroed stream the test could not
// tell clearing from leaving alone.
TEST_F(WriteTest, OpenClearsTheWindowAndKeepsTheRest) {
  // Any non-null address serves here; it is never read through.
  bs.pbyBuf = reinterpret_cast<uint8_t*>(&bs);
  bs.pbyEnd = bs.pbyBuf + 4;
  bs.u32BitPos = bs.u32BufLen = bs.u32BufPos = 3;
  bs.s64BufFilePos = 99;
  openSpill(64);
  EXPECT_EQ(bs.pbyBuf, nullptr);
  EXPECT_EQ(bs.pbyEnd, nullptr);
  // The three counters are unsigned and small, so a sum of 0 means that each of them is 0.
  EXPECT_EQ(bs.u32BitPos + bs.u32BufLen + bs.u32BufPos, 0u);
  EXPECT_EQ(bs.s64BufFilePos, 0);
  EXPECT_NE(bs.pbyCache, nullptr);
  EXPECT_EQ(bs.u32CacheSize, 64u);
  EXPECT_STREQ(bs.pszFileName, kSpill);
  // Opening a spill stream touches no file. The name is just remembered until the cache overflows.
  EXPECT_EQ(io.fs.calls.total(), 0);
}

// With one byte of cache, each new byte pushes out the one before it. Bytes 0x11, 0x12 and 0x13
// cause three writes, and 0x13 itself stays in the cache until the flush.
TEST_F(WriteTest, CacheSizeZeroGivesAOneByteCacheThatWritesEachPreviousByte) {
  FakeHandle* h = openOutput(0);
  EXPECT_EQ(bs.u32CacheSize, 1u);
  for (uint32_t i = 0; i < 4; ++i) ASSERT_EQ(mp4mux_bs_write_be8(&bs, 0x10 + i), 0);
  EXPECT_EQ(io.fs.calls.write, 3);
  EXPECT_EQ(io.file(kOut), (std::vector<uint8_t>{0x10, 0x11, 0x12}));
  // The position counts buffered bytes too: three in the file plus one in the cache.
  EXPECT_EQ(mp4mux_bs_file_pos(&bs), 4);
  EXPECT_EQ(mp4mux_bs_write_flush(&bs), 1);
  EXPECT_EQ(io.file(kOut).back(), 0x13);
  (void)h;
}

// With BS_FLAG_CALLER_CACHE the memory belongs to the caller: open allocates nothing, and close
// neither frees the block nor clears the pointer to it.
TEST_F(WriteTest, CallerCacheIsUsedAndNotFreed) {
  std::vector<uint8_t> cache(32);
  bs.pbyCache = cache.data();
  ASSERT_EQ(mp4mux_open_bitstream_set(&bs, 32, nullptr, kSpill, &io.callbacks, &io.error, BS_FLAG_CALLER_CACHE), 0);
  EXPECT_EQ(io.fs.allocs, 0);
  ASSERT_EQ(mp4mux_bs_write_be16(&bs, 0xBEEF), 0);
  EXPECT_EQ(cache[0], 0xBE);
  mp4mux_close_bitstream(&bs);
  EXPECT_EQ(io.fs.frees, 0);
  EXPECT_EQ(bs.pbyCache, cache.data());
}

// The third byte does not fit the two-byte cache, so the spill file exists by the time of the
// close. Close then has three duties: free the cache, close the handle and delete the file.
TEST_F(WriteTest, CloseFreesOwnCacheAndRemovesTheNamedFile) {
  openSpill(2);
  ASSERT_EQ(mp4mux_bs_write_be24(&bs, 0x010203), 0);
  ASSERT_TRUE(io.exists(kSpill));
  mp4mux_close_bitstream(&bs);
  EXPECT_EQ(io.fs.frees, 1);
  EXPECT_EQ(bs.pbyCache, nullptr);
  EXPECT_EQ(bs.pbyBuf, nullptr);
  EXPECT_EQ(bs.pvFile, nullptr);
  EXPECT_EQ(io.fs.calls.close, 1);
  EXPECT_EQ(io.fs.removed, std::vector<std::string>{kSpill});
  EXPECT_FALSE(io.exists(kSpill));
}

// Four bytes fit in eight, so no file was ever created, and close must not try to remove one
// merely because a name is set.
TEST_F(WriteTest, CloseWithoutFileRemovesNothing) {
  openSpill(8);
  ASSERT_EQ(mp4mux_bs_write_be32(&bs, 1), 0);
  mp4mux_close_bitstream(&bs);
  EXPECT_EQ(io.fs.calls.total(), 0);
}

// This close gives up the handle and nothing else: the cache stays attached and the file stays in
// place, although the stream has a name.
TEST_F(WriteTest, CloseFromExternalMemoryClosesOnly) {
  uint8_t cache[8];
  FakeHandle* h = io.openHandle(kOut);
  bs.pstCallbacks = &io.callbacks;
  bs.pstLastError = &io.error;
  bs.pszFileName = kOut;
  // The cache is a local array, so without this flag the close in TearDown would hand stack memory
  // to the allocator's free.
  bs.u32Flags = BS_FLAG_CALLER_CACHE;
  ASSERT_EQ(mp4mux_open_bitstream_from_external_memory(&bs, cache, sizeof(cache), h), 0);
  ASSERT_EQ(mp4mux_bs_write_be8(&bs, 7), 0);
  io.fs.failClose = true;
  EXPECT_EQ(mp4mux_close_bitstream_from_external_memory(&bs), AV_ERR_FILE_CLOSE);
  EXPECT_EQ(bstest::errorText(io.error), "can't close a file in fclose");
  // The handle survives a failed close, which lets the caller try again, as the next lines do.
  EXPECT_EQ(bs.pvFile, h);
  io.fs.failClose = false;
  EXPECT_EQ(mp4mux_close_bitstream_from_external_memory(&bs), 0);
  EXPECT_EQ(bs.pvFile, nullptr);
  EXPECT_EQ(bs.pbyCache, cache);
  EXPECT_EQ(io.fs.calls.remove, 0);
  EXPECT_EQ(mp4mux_close_bitstream_from_external_memory(&bs), 0);
  // Two calls for three closes: the failed one and the successful one. The third found no handle
  // and had nothing to do.
  EXPECT_EQ(io.fs.calls.close, 2);
}

struct FieldCase {
  const char* name;
  // Takes 64 bits for all widths so that one table can hold each writer; the lambdas below narrow
  // the value where the writer takes 32.
  int32_t (*write)(Bitstream*, uint64_t);
  uint64_t value;
  std::vector<uint8_t> bytes;
};

// Adds the parameter through WithParamInterface, because TestWithParam would bring in a second
// ::testing::Test base beside the one from WriteTest.
class FieldWriterTest : public WriteTest, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(FieldWriterTest, PutsTheBytesInOrder) {
  openSpill(16);
  ASSERT_EQ(GetParam().write(&bs, GetParam().value), 0);
  // Nothing has overflowed the 16-byte cache, so the written bytes sit at its start and u32BufPos
  // is their count.
  EXPECT_EQ(std::vector<uint8_t>(bs.pbyCache, bs.pbyCache + bs.u32BufPos), GetParam().bytes);
}

// Writers narrower than the value keep its low bytes. From 0x11223344, be24 drops 0x11 and stores
// 22 33 44, while le24 stores the same three bytes reversed.
INSTANTIATE_TEST_SUITE_P(
    Writers, FieldWriterTest,
    ::testing::Values(FieldCase{"be8",
                                [](Bitstream* b, uint64_t v) { return mp4mux_bs_write_be8(b, uint32_t(v)); },
                                0x11223344,
                                {0x44}},
                      FieldCase{"be16",
                                [](Bitstream* b, uint64_t v) { return mp4mux_bs_write_be16(b, uint32_t(v)); },
                                0x11223344,
                                {0x33, 0x44}},
                      FieldCase{"le16",
                                [](Bitstream* b, uint64_t v) { return mp4mux_bs_write_le16(b, uint32_t(v)); },
                                0x11223344,
                                {0x44, 0x33}},
                      FieldCase{"be24",
                                [](Bitstream* b, uint64_t v) { return mp4mux_bs_write_be24(b, uint32_t(v)); },
                                0x11223344,
                                {0x22, 0x33, 0x44}},
                      FieldCase{"le24",
                                [](Bitstream* b, uint64_t v) { return mp4mux_bs_write_le24(b, uint32_t(v)); },
                                0x11223344,
                                {0x44, 0x33, 0x22}},
                      FieldCase{"be32",
                                [](Bitstream* b, uint64_t v) { return mp4mux_bs_write_be32(b, uint32_t(v)); },
                                0x11223344,
                                {0x11, 0x22, 0x33, 0x44}},
                      FieldCase{"le32",
                                [](Bitstream* b, uint64_t v) { return mp4mux_bs_write_le32(b, uint32_t(v)); },
                                0x11223344,
                                {0x44, 0x33, 0x22, 0x11}},
                      FieldCase{"be64",
                                [](Bitstream* b, uint64_t v) { return mp4mux_bs_write_be64(b, v); },
                                0x0102030405060708,
                                {1, 2, 3, 4, 5, 6, 7, 8}}),
    [](const auto& info) { return std::string(info.param.name); });

// A full window is held back until another byte needs room, so a patch of the bytes just written
// still costs no I/O.
TEST_F(WriteTest, FullWindowIsWrittenOnlyWhenTheNextByteArrives) {
  openOutput(8);
  writeAll(bstest::pattern(8));
  EXPECT_EQ(io.fs.calls.write, 0);
  // Compared with a saved total instead of 0, since setting up the first window may already have
  // asked the handle for its position.
  const int before = io.fs.calls.total();
  // The last byte of the full window can still be patched in memory.
  ASSERT_EQ(mp4mux_bs_write_fseek(&bs, 7), 0);
  ASSERT_EQ(mp4mux_bs_write_be8(&bs, 0xEE), 0);
  // Position 8 is the end of the written bytes and still belongs to the window, so this seek does
  // not write anything out.
  ASSERT_EQ(mp4mux_bs_write_fseek(&bs, 8), 0);
  EXPECT_EQ(io.fs.calls.total(), before);
  ASSERT_EQ(mp4mux_bs_write_be8(&bs, 0x99), 0);
  EXPECT_EQ(io.fs.writeSizes, std::vector<size_t>{8});
  // The ninth byte opens a new window at file offset 8 and is the one byte in it.
  EXPECT_EQ(bs.s64BufFilePos, 8);
  EXPECT_EQ(bs.u32BufPos, 1u);
  std::vector<uint8_t> expected = bstest::pattern(8);
  expected[7] = 0xEE;
  EXPECT_EQ(io.file(kOut), expected);
}

// Window offsets are absolute file offsets: a handle standing at 100 puts the first window there,
// and five bytes later the position is 105.
TEST_F(WriteTest, FirstWindowStartsWhereTheGivenHandleStands) {
  openOutput(16, 100);
  writeAll(bstest::pattern(5));
  EXPECT_EQ(bs.s64BufFilePos, 100);
  EXPECT_EQ(mp4mux_bs_file_pos(&bs), 105);
}

TEST_F(WriteTest, BlockLargerThanTheCacheWritesOnceThroughEachFullWindow) {
  openOutput(10);
  std::vector<uint8_t> data = bstest::pattern(35);
  writeAll(data);
  // Of 35 bytes, three windows of 10 go out as they overflow, and 5 remain for the flush.
  EXPECT_EQ(io.fs.writeSizes, (std::vector<size_t>{10, 10, 10}));
  EXPECT_EQ(mp4mux_bs_file_pos(&bs), 35);
  EXPECT_EQ(mp4mux_bs_write_flush(&bs), 5);
  EXPECT_EQ(io.file(kOut), data);
  // A flush reports how many bytes it wrote, so with nothing pending it returns 0, which is not an
  // error.
  EXPECT_EQ(mp4mux_bs_write_flush(&bs), 0);
  EXPECT_EQ(mp4mux_bs_write_bytes(&bs, data.data(), 0), 0);
  // A negative count is treated like 0: nothing is written and no error is returned.
  EXPECT_EQ(mp4mux_bs_write_bytes(&bs, data.data(), -4), 0);
}

TEST_F(WriteTest, SpillStreamCreatesItsFileAtTheFirstOverflowOnly) {
  openSpill(4);
  writeAll(bstest::pattern(4));
  // With no file yet, a flush does nothing and keeps the data. The four bytes are still there for
  // the overflow below, which puts them in the file.
  EXPECT_EQ(mp4mux_bs_write_flush(&bs), 0);
  EXPECT_EQ(io.fs.calls.total(), 0);
  ASSERT_EQ(mp4mux_bs_write_be8(&bs, 0xAA), 0);
  ASSERT_EQ(io.fs.opens.size(), 1u);
  EXPECT_EQ(io.fs.opens[0].path, kSpill);
  EXPECT_EQ(io.fs.opens[0].mode, "wb+");
  EXPECT_EQ(io.file(kSpill), bstest::pattern(4));
  writeAll(bstest::pattern(8));
  EXPECT_EQ(io.fs.calls.open, 1);
  // 4 + 1 + 8 bytes. The later overflows reuse the handle, so the count of opens stays at 1.
  EXPECT_EQ(mp4mux_bs_file_pos(&bs), 13);
}

TEST_F(WriteTest, SpillStreamThatFitsRewindsInsideItsCache) {
  openSpill(8);
  ASSERT_EQ(mp4mux_bs_write_be32(&bs, 0x01020304), 0);
  // While the stream has no file, the requested offset plays no part: 4096 just moves the position
  // back to the start of the cache and leaves the bytes there to be read.
  EXPECT_EQ(mp4mux_bs_write_fseek_reset(&bs, 4096), 0);
  EXPECT_EQ(bs.u32BufPos, 0u);
  EXPECT_EQ(bs.pbyBuf, bs.pbyCache);
  EXPECT_EQ(io.fs.calls.total(), 0);
  EXPECT_EQ(bs.pbyCache[3], 0x04);
}

// The usual way to fill in a size: write a placeholder, go on, seek back, patch, seek to the end.
// As long as the window still holds the placeholder, this happens in memory alone.
TEST_F(WriteTest, InWindowPatchCostsNoIo) {
  FakeHandle* h = openOutput(64, 0);
  ASSERT_EQ(mp4mux_bs_write_be32(&bs, 0), 0);  // size placeholder
  ASSERT_EQ(mp4mux_bs_write_be32(&bs, 0x66726565), 0);
  writeAll(bstest::pattern(12));
  // 4 + 4 + 12 = 20, the value that is patched into the first four bytes.
  int64_t s64End = mp4mux_bs_file_pos(&bs);
  int before = io.fs.calls.total();
  ASSERT_EQ(mp4mux_bs_write_fseek(&bs, 0), 0);
  ASSERT_EQ(mp4mux_bs_write_be32(&bs, static_cast<uint32_t>(s64End)), 0);
  ASSERT_EQ(mp4mux_bs_write_fseek(&bs, s64End), 0);
  EXPECT_EQ(io.fs.calls.total(), before);
  ASSERT_EQ(mp4mux_bs_write_be8(&bs, 0x77), 0);
  // All 21 bytes go out in one piece: the 20 around the patch and the one appended after it.
  EXPECT_EQ(mp4mux_bs_write_flush(&bs), 21);
  const std::vector<uint8_t>& file = io.file(kOut);
  ASSERT_EQ(file.size(), 21u);
  EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 4), (std::vector<uint8_t>{0, 0, 0, 20}));
  EXPECT_EQ(file[20], 0x77);
  (void)h;
}

// The box-size patcher moves u32BufPos itself and puts it back.
TEST_F(WriteTest, DirectPositionPatchInsideTheWindowDoesNoIo) {
  openOutput(32, 40);
  ASSERT_EQ(mp4mux_bs_write_be32(&bs, 0), 0);
  writeAll(bstest::pattern(10));
  const int before = io.fs.calls.total();
  const uint32_t u32Saved = bs.u32BufPos;
  // Turns a file offset into a window offset, here 40 - 40 = 0. This works once the first write
  // has set s64BufFilePos, and while the target lies inside the window.
  bs.u32BufPos = static_cast<uint32_t>(40 - bs.s64BufFilePos);
  ASSERT_EQ(mp4mux_bs_write_be32(&bs, 14), 0);
  // Must be put back before anything else is written, or the next bytes would overwrite those
  // after the patched field.
  bs.u32BufPos = u32Saved;
  EXPECT_EQ(io.fs.calls.total(), before);
  EXPECT_EQ(mp4mux_bs_write_flush(&bs), 14);
  const std::vector<uint8_t>& file = io.file(kOut);
  // The window began at offset 40, so 14 bytes end at 54.
  ASSERT_EQ(file.size(), 54u);
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 40, file.begin() + 44), (std::vector<uint8_t>{0, 0, 0, 14}));
}

// The cache has room for 64 bytes, but just 10 are valid. Position 10 would still be inside; 11
// would leave an unwritten gap, so the window is written out and dropped.
TEST_F(WriteTest, SeekBeyondTheWrittenPartLeavesTheWindowWithoutLoss) {
  openOutput(64);
  writeAll(bstest::pattern(10));
  EXPECT_EQ(mp4mux_bs_write_fseek(&bs, 11), 0);
  EXPECT_EQ(io.fs.writeSizes, std::vector<size_t>{10});
  EXPECT_EQ(io.file(kOut), bstest::pattern(10));
  EXPECT_EQ(bs.pbyBuf, nullptr);
  // No window is set up now, and this field already holds the offset where the next one will
  // start.
  EXPECT_EQ(bs.s64BufFilePos, 11);
}

// Seeking back inside the window and then leaving it another way must not
// drop the bytes after the position moved back to.
TEST_F(WriteTest, BytesPastAMovedBackPositionSurviveEveryWayOut) {
  struct Way {
    const char* name;
    std::function<int32_t(Bitstream*)> leave;
  };
  const std::vector<Way> ways = {{"flush", [](Bitstream* b) { return mp4mux_bs_write_flush(b); }},
                                 {"fseek_reset", [](Bitstream* b) { return mp4mux_bs_write_fseek_reset(b, 30); }},
                                 {"fseek", [](Bitstream* b) { return mp4mux_bs_write_fseek(b, 30); }}};
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    // Each way gets its own fake and stream, so what one way leaves behind cannot hide a loss in
    // the next.
    FakeIo local;
    Bitstream s{};
    FakeHandle* h = local.openHandle(kOut);
    ASSERT_EQ(mp4mux_open_bitstream_set(&s, 64, h, nullptr, &local.callbacks, &local.error, 0), 0);
    std::vector<uint8_t> data = bstest::pattern(20);
    ASSERT_EQ(mp4mux_bs_write_bytes(&s, data.data(), 20), 20);
    ASSERT_EQ(mp4mux_bs_write_fseek(&s, 4), 0);
    // The position is now 6 while the window holds 20 bytes. Writing out only up to the position
    // would lose the last 14.
    ASSERT_EQ(mp4mux_bs_write_be16(&s, 0xABCD), 0);
    // Flush returns a byte count and the two seeks return 0, so success is anything not negative.
    EXPECT_GE(way.leave(&s), 0);
    data[4] = 0xAB;
    data[5] = 0xCD;
    EXPECT_EQ(local.file(kOut), data);
    mp4mux_close_bitstream(&s);
  }
}

TEST_F(WriteTest, FlushAfterMovingBackGoesOnFromThatPosition) {
  openOutput(64);
  writeAll(bstest::pattern(20));
  ASSERT_EQ(mp4mux_bs_write_fseek(&bs, 4), 0);
  // The flush writes the whole 20 bytes but keeps the logical position at 4. The file has to
  // follow it there, or the next byte would land at 20.
  EXPECT_EQ(mp4mux_bs_write_flush(&bs), 20);
  EXPECT_EQ(mp4mux_bs_file_pos(&bs), 4);
  ASSERT_EQ(mp4mux_bs_write_be8(&bs, 0x55), 0);
  ASSERT_EQ(mp4mux_bs_write_flush(&bs), 1);
  std::vector<uint8_t> expected = bstest::pattern(20);
  expected[4] = 0x55;
  EXPECT_EQ(io.file(kOut), expected);
}

// Unlike the plain seek, the reset does not look for the target inside the window: it writes the 8
// bytes out, seeks the file to 2 and starts a new window there.
TEST_F(WriteTest, FseekResetWritesOutAndSeeksEvenInsideTheWindow) {
  openOutput(64);
  writeAll(bstest::pattern(8));
  EXPECT_EQ(mp4mux_bs_write_fseek_reset(&bs, 2), 0);
  EXPECT_EQ(io.fs.writeSizes, std::vector<size_t>{8});
  EXPECT_EQ(io.fs.calls.seek, 1);
  EXPECT_EQ(bs.pbyBuf, nullptr);
  EXPECT_EQ(mp4mux_bs_file_pos(&bs), 2);
  ASSERT_EQ(mp4mux_bs_write_be8(&bs, 0), 0);
  EXPECT_EQ(bs.s64BufFilePos, 2);
}

// The result of the seek callback reaches the caller unchanged, and it is not entered in the error
// record.
TEST_F(WriteTest, SeekResultsOtherThanZeroArePassedBack) {
  openOutput(8);
  io.fs.seekResult = 3;
  EXPECT_EQ(mp4mux_bs_write_fseek_reset(&bs, 0), 3);
  EXPECT_EQ(mp4mux_bs_write_fseek(&bs, 50), 3);
  EXPECT_EQ(io.error.s32Code, 0);
}

// With the 32-bit slots in use, telling and seeking must go through those instead. Starting at 6,
// a full window of four bytes puts the next one at 10.
TEST_F(WriteTest, ThirtyTwoBitSlotsAreUsedWithoutTheSixtyFourBitOnes) {
  io.use32BitSlots();
  openOutput(4, 6);
  writeAll(bstest::pattern(5));
  EXPECT_EQ(bs.s64BufFilePos, 10);
  EXPECT_EQ(mp4mux_bs_write_fseek_reset(&bs, 1), 0);
  EXPECT_EQ(mp4mux_bs_file_pos(&bs), 1);
  EXPECT_GE(io.fs.calls.tell, 1);
  EXPECT_EQ(io.fs.calls.seek, 1);
}

TEST_F(WriteTest, UnreadablePositionIsFollowedFromTheBytesWritten) {
  openOutput(4, 0);
  // Armed before the first write, so the stream cannot learn its offset from the handle and has to
  // add up what it wrote: 4 + 4 + 1 = 9.
  io.fs.failTell = true;
  writeAll(bstest::pattern(9));
  EXPECT_EQ(mp4mux_bs_file_pos(&bs), 9);
  EXPECT_EQ(mp4mux_bs_write_flush(&bs), 1);
  EXPECT_EQ(mp4mux_bs_file_pos(&bs), 9);
  EXPECT_EQ(io.file(kOut), bstest::pattern(9));
}

struct WriteFailure {
  const char* name;
  // Runs once the cache is full. It may also write, to bring the stream to the state that the step
  // needs.
  std::function<void(FakeIo&, Bitstream*)> arm;
  std::function<int32_t(Bitstream*)> step;
  int32_t code;
  std::string text;
};

class WriteFailureTest : public ::testing::TestWithParam<WriteFailure> {};

// Each case starts from a spill stream with a 4-byte cache holding 4 bytes.
TEST_P(WriteFailureTest, ReportsCodeAndTextAndKeepsTheWindow) {
  FakeIo io;
  Bitstream bs{};
  ASSERT_EQ(mp4mux_open_bitstream_set(&bs, 4, nullptr, kSpill, &io.callbacks, &io.error, 0), 0);
  ASSERT_EQ(mp4mux_bs_write_be32(&bs, 0x01020304), 0);
  GetParam().arm(io, &bs);
  // Taken after arm, since arming can itself move the stream on to its next window.
  uint8_t* pbyBuf = bs.pbyBuf;
  uint32_t u32Pos = bs.u32BufPos;
  EXPECT_EQ(GetParam().step(&bs), GetParam().code);
  EXPECT_EQ(io.error.s32Code, GetParam().code);
  EXPECT_EQ(bstest::errorText(io.error), GetParam().text);
  // A failed write-out must leave window and position as they were, so the pending bytes are not
  // lost from memory.
  EXPECT_EQ(bs.pbyBuf, pbyBuf);
  EXPECT_EQ(bs.u32BufPos, u32Pos);
  mp4mux_close_bitstream(&bs);
}

// Fails in these cases although it is a single byte: the cache is full, so the window has to go
// out before the byte can be stored.
int32_t writeOneByte(Bitstream* bs) {
  uint8_t u8 = 0x5A;
  return mp4mux_bs_write_1byte(bs, &u8);
}

int32_t writeTwoBytes(Bitstream* bs) {
  const uint8_t aby[2] = {1, 2};
  return mp4mux_bs_write_bytes(bs, aby, 2);
}

void failOpen(FakeIo& io, Bitstream*) { io.fs.failOpen = true; }
void writeZero(FakeIo& io, Bitstream*) { io.fs.writeFault = WriteFault::Zero; }
void writeShort(FakeIo& io, Bitstream*) { io.fs.writeFault = WriteFault::Short; }
// Creates the spill file with a good first write-out, leaves two bytes in
// the next window and makes the following write fail as given.
void overflowThen(FakeIo& io, Bitstream* bs, WriteFault fault) {
  io.fs.writeFault = fault;
  // Lets one write through before the fault applies. The first byte of the 16-bit field uses it up
  // to push out the four bytes already held.
  io.fs.goodWrites = 1;
  ASSERT_EQ(mp4mux_bs_write_be16(bs, 0x0506), 0);
  ASSERT_EQ(io.fs.calls.write, 1);
}
void overflowThenZero(FakeIo& io, Bitstream* bs) { overflowThen(io, bs, WriteFault::Zero); }
void overflowThenShort(FakeIo& io, Bitstream* bs) { overflowThen(io, bs, WriteFault::Short); }
int32_t flush(Bitstream* bs) { return mp4mux_bs_write_flush(bs); }
int32_t fseekReset(Bitstream* bs) { return mp4mux_bs_write_fseek_reset(bs, 0); }
// Offset 100 lies far outside the two bytes held, so the seek has to write the window out first,
// and it is there that the case fails.
int32_t fseekAway(Bitstream* bs) { return mp4mux_bs_write_fseek(bs, 100); }

// The text names the routine that met the error, not the one called: a failing be32 reports
// bs_write_1byte because it stores its field byte by byte.
const std::string kOpen1 = std::string("can't open file(bs_write_1byte)") + kSpill;
const std::string kOpenN = std::string("can't open file(bs_write_bytes)") + kSpill;

// A short write counts as a failure just like a write of nothing. Both seeks report the flush
// text, since they write the window out by the same route.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteFailureTest,
    ::testing::Values(
        WriteFailure{"OpenOneByte", failOpen, writeOneByte, AV_ERR_FILE_OPEN, kOpen1},
        WriteFailure{"OpenBytes", failOpen, writeTwoBytes, AV_ERR_FILE_OPEN, kOpenN},
        WriteFailure{"OpenBe32", failOpen, [](Bitstream* b) { return mp4mux_bs_write_be32(b, 9); }, AV_ERR_FILE_OPEN,
                     kOpen1},
        WriteFailure{"WriteOneByte", writeZero, writeOneByte, AV_ERR_FILE_WRITE, "can't write file(bs_write_1byte)"},
        WriteFailure{"WriteBytes", writeZero, writeTwoBytes, AV_ERR_FILE_WRITE, "can't write file(bs_write_bytes)"},
        WriteFailure{"ShortOneByte", writeShort, writeOneByte, AV_ERR_FILE_WRITE, "can't write file(bs_write_1byte)"},
        WriteFailure{"ShortBytes", writeShort, writeTwoBytes, AV_ERR_FILE_WRITE, "can't write file(bs_write_bytes)"},
        WriteFailure{"WriteFlush", overflowThenZero, flush, AV_ERR_FILE_WRITE, "can't write file(bs_write_flush)"},
        WriteFailure{"ShortFlush", overflowThenShort, flush, AV_ERR_FILE_WRITE, "can't write file(bs_write_flush)"},
        WriteFailure{"WriteFseekReset", overflowThenZero, fseekReset, AV_ERR_FILE_WRITE,
                     "can't write file(bs_write_flush)"},
        WriteFailure{"ShortFseekReset", overflowThenShort, fseekReset, AV_ERR_FILE_WRITE,
                     "can't write file(bs_write_flush)"},
        WriteFailure{"WriteFseek", overflowThenZero, fseekAway, AV_ERR_FILE_WRITE, "can't write file(bs_write_flush)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WriteTest, OpenFailureTextCarriesTheWholeName) {
  std::string longName(1100, 'n');
  ASSERT_EQ(mp4mux_open_bitstream_set(&bs, 1, nullptr, longName.c_str(), &io.callbacks, &io.error, 0), 0);
  io.fs.failOpen = true;
  // The first byte fits the one-byte cache and succeeds even with opening disabled. The second
  // needs the file.
  ASSERT_EQ(mp4mux_bs_write_be8(&bs, 1), 0);
  EXPECT_EQ(mp4mux_bs_write_be8(&bs, 2), AV_ERR_FILE_OPEN);
  EXPECT_EQ(io.error.s32TextLen, LAST_ERROR_TEXT_SIZE);
  // Prefix and name together are longer than the record can hold, so the text is cut after 1023
  // characters.
  EXPECT_EQ(bstest::errorText(io.error), ("can't open file(bs_write_1byte)" + longName).substr(0, 1023));
}

// Multi-byte fields are not undone on failure. The cache holds 0xF0, takes 0x11 and is full; 0x22
// needs the file and fails, leaving a quarter of the field behind.
TEST_F(WriteTest, FieldWriterStopsAtTheFailingByte) {
  openSpill(2);
  ASSERT_EQ(mp4mux_bs_write_be8(&bs, 0xF0), 0);
  io.fs.failOpen = true;
  EXPECT_EQ(mp4mux_bs_write_be32(&bs, 0x11223344), AV_ERR_FILE_OPEN);
  EXPECT_EQ(bs.u32BufPos, 2u);
  EXPECT_EQ(bs.pbyCache[1], 0x11);
}

TEST_F(WriteTest, NullDataPointerIsRefused) {
  openSpill(8);
  EXPECT_EQ(mp4mux_bs_write_1byte(&bs, nullptr), AV_ERR_NULL_POINTER);
  EXPECT_EQ(bstest::errorText(io.error), "Invalid Pointer");
  // Both calls record the same text, so without clearing the record a silent second call would
  // still pass.
  mp4mux_clear_last_error(&io.error);
  EXPECT_EQ(mp4mux_bs_write_bytes(&bs, nullptr, 4), AV_ERR_NULL_POINTER);
  EXPECT_EQ(bstest::errorText(io.error), "Invalid Pointer");
}

TEST_F(WriteTest, StreamWithoutCacheCannotSetUpAWindow) {
  bs.pstCallbacks = &io.callbacks;
  bs.pstLastError = &io.error;
  bs.pszFileName = kSpill;
  // Opening with no cache succeeds; the error comes with the first write, when a window has to be
  // set up. The message again tells which routine found it.
  ASSERT_EQ(mp4mux_open_bitstream_from_external_memory(&bs, nullptr, 0, nullptr), 0);
  EXPECT_EQ(mp4mux_bs_write_be8(&bs, 1), AV_ERR_INVALID_PARAMETER);
  EXPECT_EQ(bstest::errorText(io.error), "invalid data: cache is NULL(bs_write_1byte)");
  const uint8_t aby[1] = {1};
  EXPECT_EQ(mp4mux_bs_write_bytes(&bs, aby, 1), AV_ERR_INVALID_PARAMETER);
  EXPECT_EQ(bstest::errorText(io.error), "invalid data: cache is NULL(bs_write_bytes)");
  EXPECT_EQ(io.fs.calls.total(), 0);
}

TEST_F(WriteTest, MemoryOnlyStreamRefusesToLeaveAWindowHoldingData) {
  openSpill(16);
  ASSERT_EQ(mp4mux_bs_write_be32(&bs, 0xCAFEF00D), 0);
  // Inside the four written bytes a seek is a plain move and needs no file.
  EXPECT_EQ(mp4mux_bs_write_fseek(&bs, 2), 0);
  // Leaving the window would mean writing it out, and there is no handle, so the seek is refused.
  // The wanted offset is kept in s64Info, and the position stays at 2.
  EXPECT_EQ(mp4mux_bs_write_fseek(&bs, 100), AV_ERR_FILE_SEEK);
  EXPECT_EQ(io.error.s64Info, 100);
  EXPECT_EQ(bs.pbyBuf, bs.pbyCache);
  EXPECT_EQ(bs.u32BufPos, 2u);
  EXPECT_EQ(io.fs.calls.total(), 0);
}

// Captures what a failing seek prints. Such failures appear in the log and the return value, while
// the error record keeps code 0.
class WriteLogTest : public WriteTest {
 protected:
  void SetUp() override { SetPrintLogsAvBs(1u << LOG_BIT_ERROR); }
  void TearDown() override {
    // The mask belongs to no stream and outlives the fixture, so it has to be switched off here or
    // later tests would print as well.
    SetPrintLogsAvBs(0);
    WriteTest::TearDown();
  }
  std::string fseekResetOutput() {
    // Empties stdio's buffer first, so that earlier output does not end up in the captured text.
    // The second flush pushes the log line out before the capture ends.
    fflush(stdout);
    testing::internal::CaptureStdout();
    result = mp4mux_bs_write_fseek_reset(&bs, 4096);
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }
  int32_t result = 0;
};

TEST_F(WriteLogTest, FailingSixtyFourBitSeekIsLoggedNotRecorded) {
  openOutput(8);
  io.fs.seekResult = -1;
  // Compared character by character, so the number in brackets and the colour escapes are part of
  // what the log must produce.
  EXPECT_EQ(fseekResetOutput(), "\x1b[31m[AV_BS   964]Err(-1) in io_fseek64, s64SeekPos:4096\x1b[0m\n");
  EXPECT_EQ(result, -1);
  EXPECT_EQ(io.error.s32Code, 0);
}

TEST_F(WriteLogTest, FailingThirtyTwoBitSeekIsLoggedNotRecorded) {
  io.use32BitSlots();
  openOutput(8);
  io.fs.seekResult = -7;
  EXPECT_EQ(fseekResetOutput(), "\x1b[31m[AV_BS   972]Err(-7) in io_fseek, s64SeekPos:4096\x1b[0m\n");
  EXPECT_EQ(result, -7);
  EXPECT_EQ(io.error.s32Code, 0);
}

TEST_F(WriteLogTest, NothingIsPrintedWithTheSwitchOff) {
  // Replaces the mask from SetUp. 0xEF has each of the low eight bits set but 0x10, so silence
  // here shows that errors do not hang on one of the set bits.
  SetPrintLogsAvBs(0xEF);
  openOutput(8);
  io.fs.seekResult = -1;
  EXPECT_EQ(fseekResetOutput(), "");
  EXPECT_EQ(result, -1);
}

// The same stream over real files in a temp dir.
TEST(WriteFileTest, SpillFileAppearsAtOverflowHoldsEveryByteAndGoesAwayOnClose) {
  bstest::TempDir dir;
  BsCallbacks callbacks{bstest::heapMemCallbacks(), bstest::stdioFileCallbacks()};
  LastError error{};
  Bitstream bs{};
  const std::string name = dir.file("v_stco_1.tmp");
  ASSERT_EQ(mp4mux_open_bitstream_set(&bs, 64, nullptr, name.c_str(), &callbacks, &error, 0), 0);
  // Exactly fills the cache, which is the last moment at which no file may exist.
  std::vector<uint8_t> data = bstest::pattern(64);
  ASSERT_EQ(mp4mux_bs_write_bytes(&bs, data.data(), 64), 64);
  EXPECT_FALSE(bstest::fileExists(name));
  ASSERT_EQ(mp4mux_bs_write_be32(&bs, 0xDEADBEEF), 0);
  EXPECT_TRUE(bstest::fileExists(name));
  EXPECT_EQ(mp4mux_bs_write_flush(&bs), 4);
  // The stream's flush hands the bytes to stdio, which buffers them again. Reading the file by
  // name would miss them without this call.
  fflush(static_cast<FILE*>(bs.pvFile));
  data.insert(data.end(), {0xDE, 0xAD, 0xBE, 0xEF});
  EXPECT_EQ(bstest::readFile(name), data);
  mp4mux_close_bitstream(&bs);
  EXPECT_FALSE(bstest::fileExists(name));
}

// The body is longer than the 16-byte cache, so the placeholder has left memory by the time the
// size is known, and the patch has to go through the file.
TEST(WriteFileTest, SizePatchesAcrossWrittenWindowsLandInTheFile) {
  bstest::TempDir dir;
  BsCallbacks callbacks{bstest::heapMemCallbacks(), bstest::stdioFileCallbacks()};
  LastError error{};
  Bitstream bs{};
  const std::string name = dir.file("out.mp4");
  FILE* f = fopen(name.c_str(), "wb+");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(mp4mux_open_bitstream_set(&bs, 16, f, nullptr, &callbacks, &error, 0), 0);
  ASSERT_EQ(mp4mux_bs_write_be32(&bs, 0), 0);
  std::vector<uint8_t> body = bstest::pattern(100);
  ASSERT_EQ(mp4mux_bs_write_bytes(&bs, body.data(), 100), 100);
  int64_t s64End = mp4mux_bs_file_pos(&bs);
  ASSERT_EQ(mp4mux_bs_write_fseek_reset(&bs, 0), 0);
  ASSERT_EQ(mp4mux_bs_write_be32(&bs, static_cast<uint32_t>(s64End)), 0);
  // Writes out the patched four bytes and returns to the end. Without it the final byte would land
  // at offset 4, on top of the body.
  ASSERT_EQ(mp4mux_bs_write_fseek_reset(&bs, s64End), 0);
  ASSERT_EQ(mp4mux_bs_write_be8(&bs, 0x42), 0);
  ASSERT_EQ(mp4mux_bs_write_flush(&bs), 1);
  // Closing the handle comes before the comparison, because it also empties stdio's own buffer
  // into the file.
  ASSERT_EQ(mp4mux_close_bitstream_from_external_memory(&bs), 0);
  std::vector<uint8_t> expected = {0, 0, 0, 104};
  expected.insert(expected.end(), body.begin(), body.end());
  expected.push_back(0x42);
  EXPECT_EQ(bstest::readFile(name), expected);
  // The handle is gone and the stream has no name, so this releases the cache and leaves the
  // output file to the temp directory.
  mp4mux_close_bitstream(&bs);
}

}  // namespace
