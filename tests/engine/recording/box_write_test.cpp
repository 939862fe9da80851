/*
 * Checks how box sizes reach a file when the writer holds only a small window of it in memory. A
 * box whose size is not known at its start gets it once its end is reached: inside the window, by
 * seeking back, or later by the caller when the start has left the window. Harness callbacks count
 * the file calls and make chosen ones fail, while the error text gathers a mark from each step it
 * passes through. The last tests cover the width of header times and the table of decoding-time
 * runs, where a failed entry must leave no trace.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "bitstream/bs_fields.h"
#include "bitstream/bs_write.h"
#include "engine/box_write.h"
#include "engine/isom_field.h"
#include "engine/recording/mux_harness.h"

namespace mp4mux_test {
namespace {

// A stream over a real file with a small cache, as the box writers use it.
class BoxWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before the file is opened, so that call counts and armed failures from an earlier test
    // do not carry over.
    resetCallbacks();
    setSpillDir(m_dir.path());
    m_cb = bsCallbacks();
    m_sPath = m_dir.file("box.bin");
    void* pvFile = m_cb.stFile.pfnOpen(m_sPath.c_str(), "wb+", 0);
    ASSERT_NE(pvFile, nullptr);
    ASSERT_EQ(mp4mux_open_bitstream_set(&m_bs, kCache, pvFile, nullptr, &m_cb, &m_err, 0), 0);
  }
  void TearDown() override {
    mp4mux_close_bitstream(&m_bs);
    clearFailures();
  }
  Bytes contents() { return streamBytes(m_bs, m_sPath); }

  // Small enough that a body of 40 bytes pushes the start of its box out of the window, while a
  // box of 16 bytes stays inside.
  static constexpr uint32_t kCache = 32;
  TempDir m_dir;
  BsCallbacks m_cb{};
  LastError m_err{};
  Bitstream m_bs{};
  std::string m_sPath;
};

TEST_F(BoxWriteTest, BoxIdWritesItsCharacters) {
  EXPECT_EQ(write_box_id(&m_bs, "mdat"), 0);
  EXPECT_EQ(contents(), (Bytes{'m', 'd', 'a', 't'}));
}

TEST_F(BoxWriteTest, BoxIdFailureAppendsItsMark) {
  // Fill the window so that the next byte must write it out, and make that fail.
  const Bytes fill(kCache, 0xAB);
  ASSERT_EQ(mp4mux_bs_write_bytes(&m_bs, fill.data(), kCache), static_cast<int32_t>(kCache));
  failCall(Call::Write, 1, true);
  EXPECT_EQ(write_box_id(&m_bs, "moov"), AV_ERR_FILE_WRITE);
  // The stream's own text comes first and the caller's mark is appended, so the trail reads from
  // the innermost step outward.
  EXPECT_STREQ(m_err.szText, "can't write file(bs_write_1byte)<write_box_id");
}

TEST_F(BoxWriteTest, PatchInsideWindowNeedsNoFileIo) {
  ASSERT_EQ(mp4mux_bs_write_be32(&m_bs, 0), 0);
  ASSERT_EQ(write_box_id(&m_bs, "free"), 0);
  ASSERT_EQ(mp4mux_bs_write_be64(&m_bs, 0), 0);
  // Taken after the box is written, so that only calls made by the patch itself can change the
  // counts.
  const uint64_t writes = callCount(Call::Write), seeks = callCount(Call::Seek64);
  // The result is the size of the box, its end minus its start: 4 + 4 + 8 = 16 bytes from position
  // 0.
  EXPECT_EQ(update_file_pos(&m_bs, 0), 16);
  EXPECT_EQ(mp4mux_bs_file_pos(&m_bs), 16);
  EXPECT_EQ(callCount(Call::Write), writes);
  EXPECT_EQ(callCount(Call::Seek64), seeks);
  EXPECT_EQ(be32At(contents(), 0), 16u);
}

TEST_F(BoxWriteTest, PatchOfWrittenOutStartGoesBackAndReturns) {
  ASSERT_EQ(mp4mux_bs_write_bytes(&m_bs, Bytes(4, 0x11).data(), 4), 4);  // something before the box
  ASSERT_EQ(mp4mux_bs_write_be32(&m_bs, 0), 0);
  ASSERT_EQ(write_box_id(&m_bs, "udta"), 0);
  const Bytes body(40, 0x22);  // pushes the box start out of the window
  ASSERT_EQ(mp4mux_bs_write_bytes(&m_bs, body.data(), 40), 40);
  // Guards the premise: if the start at 4 still lay in the window, the patch would need no seek
  // and the test would prove nothing.
  ASSERT_GT(m_bs.s64BufFilePos, 4);
  // The stream ends at 4 + 4 + 4 + 40 = 52, and the box starts at 4, so its size is 48. The
  // position must then be back at 52, or the next byte would overwrite the box.
  EXPECT_EQ(update_file_pos(&m_bs, 4), 48);
  EXPECT_EQ(mp4mux_bs_file_pos(&m_bs), 52);
  ASSERT_EQ(mp4mux_bs_write_be8(&m_bs, 0x33), 0);  // continues after the box
  const Bytes data = contents();
  ASSERT_EQ(data.size(), 53u);
  EXPECT_EQ(be32At(data, 0), 0x11111111u);
  EXPECT_EQ(be32At(data, 4), 48u);
  // The bytes next to the patch and at the end of the body show that exactly the four size bytes
  // were replaced.
  EXPECT_EQ(data[8], 'u');
  EXPECT_EQ(data[51], 0x22);
  EXPECT_EQ(data[52], 0x33);
}

TEST_F(BoxWriteTest, PatchFailuresCarryTheirStepMarks) {
  ASSERT_EQ(mp4mux_bs_write_be32(&m_bs, 0), 0);
  const Bytes body(40, 0x22);
  // With 44 bytes written the start has left the window of 32, so the patch has to go back in the
  // file.
  ASSERT_EQ(mp4mux_bs_write_bytes(&m_bs, body.data(), 40), 40);
  failCall(Call::Write, 1, true);  // the write-out before moving back fails
  EXPECT_LT(update_file_pos(&m_bs, 0), 0);
  EXPECT_NE(std::string(m_err.szText).find("<update_file_pos.step1"), std::string::npos) << m_err.szText;
}

TEST_F(BoxWriteTest, DeferredSizeWhenStartLiesBeforeWindow) {
  ASSERT_EQ(mp4mux_bs_write_be32(&m_bs, 0), 0);
  ASSERT_EQ(write_box_id(&m_bs, "trak"), 0);
  const Bytes body(60, 0x44);
  ASSERT_EQ(mp4mux_bs_write_bytes(&m_bs, body.data(), 60), 60);
  // Starts at a value that is neither 0 nor the size, so a call that leaves it alone is noticed.
  uint32_t u32Deferred = 1;
  const int64_t before = mp4mux_bs_file_pos(&m_bs);
  // Unlike update_file_pos, this does not go back for a start outside the window. It succeeds and
  // hands the size, 8 + 60 = 68, to the caller, who must write it later or the box keeps the size
  // 0.
  EXPECT_EQ(update_box_size(&m_bs, 0, &u32Deferred), 0);
  EXPECT_EQ(u32Deferred, 68u);
  EXPECT_EQ(mp4mux_bs_file_pos(&m_bs), before);
  EXPECT_EQ(be32At(contents(), 0), 0u);  // nothing written at the start
}

TEST_F(BoxWriteTest, BoxSizeInWindowIsPatchedAndWrittenOut) {
  ASSERT_EQ(mp4mux_bs_write_be32(&m_bs, 0), 0);
  ASSERT_EQ(write_box_id(&m_bs, "moov"), 0);
  ASSERT_EQ(mp4mux_bs_write_be32(&m_bs, 7), 0);
  uint32_t u32Deferred = 1;
  const uint64_t writes = callCount(Call::Write);
  EXPECT_EQ(update_box_size(&m_bs, 0, &u32Deferred), 0);
  // Zero tells the caller that nothing is left to write: the size 4 + 4 + 4 = 12 was patched in
  // the window, which then went out in a single write.
  EXPECT_EQ(u32Deferred, 0u);
  EXPECT_EQ(callCount(Call::Write), writes + 1);
  // The write callback ends in a stdio FILE with a buffer of its own; without the flush, reading
  // the file by its path could miss the bytes.
  fflush(static_cast<FILE*>(m_bs.pvFile));
  const Bytes onDisk = readFile(m_sPath);
  ASSERT_EQ(onDisk.size(), 12u);
  EXPECT_EQ(be32At(onDisk, 0), 12u);
}

// Box scopes on the output stream of an instance, with a small cache.
class IsomBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetCallbacks();
    setSpillDir(m_dir.path());
    const BsCallbacks cb = bsCallbacks();
    m_inst.stMemCb = cb.stMem;
    m_inst.stFileCb = cb.stFile;
    // Points into the same object, so an instance set up this way must not be copied or moved
    // while the stream is in use.
    m_inst.pstBs = &m_inst.stOutBs;
    m_sPath = m_dir.file("box.bin");
    void* pvFile = m_inst.stFileCb.pfnOpen(m_sPath.c_str(), "wb+", 0);
    ASSERT_NE(pvFile, nullptr);
    // The stream gets the instance's error record, so its failure texts and the marks of the boxes
    // end up in one trail.
    ASSERT_EQ(mp4mux_open_bitstream_set(&m_inst.stOutBs, kCache, pvFile, nullptr, muxCallbacks(&m_inst),
                                        &m_inst.stLastError, 0),
              0);
  }
  void TearDown() override {
    mp4mux_close_bitstream(&m_inst.stOutBs);
    clearFailures();
  }
  Bytes contents() { return streamBytes(m_inst.stOutBs, m_sPath); }
  std::string trail() const { return m_inst.stLastError.szText; }

  static constexpr uint32_t kCache = 32;
  TempDir m_dir;
  MuxInst m_inst{};
  std::string m_sPath;
};

TEST_F(IsomBoxTest, OpenWritesSizeAndTypeAndCloseCompletesTheSize) {
  IsomBox outer{&m_inst, "<outer", "udta", IsomBox::kNoTrace};
  EXPECT_EQ(outer.s64Start, 0);
  {
    // The 12 is the whole box, 8 bytes of size and type plus the 4 of the one field; it is written
    // at once, so the content must match it.
    IsomBox inner{&m_inst, "<inner", "abcd", IsomBox::kNoTrace, 12};
    inner.be32(7);
    EXPECT_EQ(inner.close(), 0);  // a box of known size has nothing to patch
  }
  const uint64_t seeks = callCount(Call::Seek64);
  // Closed after the inner box, because the size runs to the current position: 8 + 12 = 20.
  EXPECT_EQ(outer.close(), 0);
  EXPECT_EQ(callCount(Call::Seek64), seeks);  // the size still lay in the window
  EXPECT_EQ(contents(), (Bytes{0, 0, 0, 20, 'u', 'd', 't', 'a', 0, 0, 0, 12, 'a', 'b', 'c', 'd', 0, 0, 0, 7}));
}

TEST_F(IsomBoxTest, TypeAsCodeKeepsItsBytesInMemoryOrder) {
  // The type is copied as it lies in memory, giving 2, 0, 0, 0 on a little-endian machine, whereas
  // the size before it is written big-endian.
  IsomBox box{&m_inst, "<entry", 0x00000002u, IsomBox::kNoTrace};
  EXPECT_EQ(box.close(), 0);
  EXPECT_EQ(contents(), (Bytes{0, 0, 0, 8, 2, 0, 0, 0}));
}

TEST_F(IsomBoxTest, RecordedFailureStopsTheBoxAndCarriesEachMarkOutward) {
  IsomBox outer{&m_inst, "<outer", "moov", IsomBox::kNoTrace};
  IsomBox inner{&m_inst, "<inner", "trak", IsomBox::kNoTrace, 48};
  failCall(Call::Write, 1, true);
  // The two box headers take 16 bytes, so 24 more make 40 and overrun the window of 32.
  const Bytes payload(24, 0x55);  // crosses the end of the window, whose write-out fails
  EXPECT_FALSE(inner.bytes(payload.data(), payload.size()));
  const uint64_t writes = callCount(Call::Write);
  EXPECT_FALSE(inner.be32(1));  // skipped
  EXPECT_EQ(callCount(Call::Write), writes);
  EXPECT_EQ(inner.code(), AV_ERR_FILE_WRITE);
  EXPECT_EQ(trail(), "can't write file(bs_write_bytes)<inner");
  // The outer box does not learn of the failure by itself: the code has to be passed on, which
  // also adds the outer mark. Without this, closing it would try to patch its size.
  outer.check(inner.code());
  const uint64_t seeks = callCount(Call::Seek64);
  EXPECT_EQ(outer.close(), AV_ERR_FILE_WRITE);
  EXPECT_EQ(callCount(Call::Seek64), seeks);  // no patch after a failure
  EXPECT_EQ(trail(), "can't write file(bs_write_bytes)<inner<outer");
}

TEST_F(IsomBoxTest, FailureThatRecordedNothingLeavesItsMarkAndGoesOn) {
  IsomBox box{&m_inst, "<step", "free", IsomBox::kNoTrace};
  // What stops a box is an error in the record, not the negative code alone. Here the record is
  // empty, so the check returns true, writing goes on, and the mark is the only trace.
  EXPECT_TRUE(box.check(AV_ERR_FAIL));
  EXPECT_TRUE(box.be32(9));
  EXPECT_EQ(box.close(), 0);
  EXPECT_EQ(trail(), "<step");
  EXPECT_EQ(contents(), (Bytes{0, 0, 0, 12, 'f', 'r', 'e', 'e', 0, 0, 0, 9}));
}

TEST_F(IsomBoxTest, SizeThatLeftTheWindowIsWrittenLater) {
  IsomBox box{&m_inst, "<trak", "trak", IsomBox::kNoTrace};
  const Bytes body(60, 0x44);
  ASSERT_TRUE(box.bytes(body.data(), body.size()));
  uint32_t u32Later = 1;
  const uint64_t seeks = callCount(Call::Seek64);
  // Closing succeeds without a seek and passes out 8 + 60 = 68; until isomWriteLater is called
  // with the start and this value, the file holds 0 there.
  EXPECT_EQ(box.closeOrLater(&u32Later), 0);
  EXPECT_EQ(u32Later, 68u);
  EXPECT_EQ(callCount(Call::Seek64), seeks);
  EXPECT_EQ(be32At(contents(), 0), 0u);
  EXPECT_EQ(isomWriteLater(&m_inst, 0, u32Later), 0);
  fflush(static_cast<FILE*>(m_inst.stOutBs.pvFile));
  EXPECT_EQ(be32At(readFile(m_sPath), 0), 68u);
}

TEST_F(IsomBoxTest, LaterSizeFailuresCarryTheirStepMarks) {
  IsomBox box{&m_inst, "<trak", "trak", IsomBox::kNoTrace};
  const Bytes body(60, 0x44);
  ASSERT_TRUE(box.bytes(body.data(), body.size()));
  failCall(Call::Seek64, 1);
  // Called directly with the size the box would have, so that the first seek, the one made to
  // fail, belongs to the late write and not to closing the box.
  EXPECT_LT(isomWriteLater(&m_inst, 0, 68), 0);
  EXPECT_NE(trail().find("<write_box_size1"), std::string::npos) << trail();
}

// Without an error record the first failure stops the writer, keeps its
// code and is reported once, under the line given for it.
std::vector<std::pair<int32_t, std::string>> g_lines;
// Collects into a global list, so a test has to clear the list before it starts.
void noteLine(int32_t s32Line, const char* pszText) { g_lines.emplace_back(s32Line, pszText); }

TEST_F(BoxWriteTest, FieldWriterWithoutRecordStopsAtTheFirstFailure) {
  const Bytes fill(kCache, 0xAB);
  ASSERT_EQ(mp4mux_bs_write_bytes(&m_bs, fill.data(), kCache), static_cast<int32_t>(kCache));
  g_lines.clear();
  // With no error record to consult, the writer has to remember its first failure itself.
  BsFieldWriter w{&m_bs, nullptr};
  w.pfnErrorLine = noteLine;
  failCall(Call::Write, 1, true);
  EXPECT_FALSE(w.at(77).be16(1));
  EXPECT_FALSE(w.at(78).be8(2));
  EXPECT_EQ(w.code(), AV_ERR_FILE_WRITE);
  EXPECT_EQ(g_lines, (std::vector<std::pair<int32_t, std::string>>{{77, "failed in av_bs_write_be16"}}));
}

TEST(BoxTimeInfoTest, VersionDecidesWidthAndEstimate) {
  struct Case {
    uint32_t u32Version;
    Bytes expected;
    uint32_t u32EstimateGrowth;
  };
  // Needs more than 32 bits, so the versions differ: version 0 keeps the low half, 0x23456789, and
  // version 1 writes all eight bytes. Either way the time is written twice.
  const uint64_t u64Time = 0x0000000123456789ull;
  const Case cases[] = {
      {0, {0x23, 0x45, 0x67, 0x89, 0x23, 0x45, 0x67, 0x89}, 0},
      {1, {0, 0, 0, 1, 0x23, 0x45, 0x67, 0x89, 0, 0, 0, 1, 0x23, 0x45, 0x67, 0x89}, 12},
  };
  for (const Case& c : cases) {
    resetCallbacks();
    BsCallbacks cb = bsCallbacks();
    MuxInst inst{};
    inst.stMemCb = cb.stMem;
    inst.stFileCb = cb.stFile;
    inst.pstBs = &inst.stOutBs;
    inst.u32MoovSizeEstimate = 100;
    // Opened without a file. At most 16 bytes are written to a window of 64, so the result can be
    // read straight from the buffer below.
    ASSERT_EQ(
        mp4mux_open_bitstream_set(&inst.stOutBs, 64, nullptr, "mem.tmp", muxCallbacks(&inst), &inst.stLastError, 0), 0);
    EXPECT_GE(write_xdhd_box_timeinfo(&inst, u64Time, c.u32Version), 0);
    EXPECT_EQ(Bytes(inst.stOutBs.pbyBuf, inst.stOutBs.pbyBuf + inst.stOutBs.u32BufPos), c.expected);
    // Version 1 writes 8 bytes more than version 0 but raises the estimate by 12, so the growth is
    // not simply the extra bytes written here.
    EXPECT_EQ(inst.u32MoovSizeEstimate, 100 + c.u32EstimateGrowth);
    mp4mux_close_bitstream(&inst.stOutBs);
  }
}

// The decoding-time run appender on a table of its own.
class SttsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetCallbacks();
    setSpillDir(m_dir.path());
    m_cb = bsCallbacks();
    snprintf(m_table.szPath, sizeof(m_table.szPath), "/v_stts_1_t.mp4.tmp");
    ASSERT_EQ(mp4mux_open_bitstream_set(&m_table.stBs, 0, nullptr, m_table.szPath, &m_cb, &m_err, 0), 0);
    // No run is open yet. The number is the index of the open run: 0 after the first distances, 1
    // once a different distance has closed that run.
    m_table.s32EntryNum = -1;
    m_track.pstStts = &m_table;
    // At 1000 units a second a millisecond is one unit, so distances go into the table unchanged.
    m_track.u32TimeScale = 1000;
  }
  void TearDown() override {
    mp4mux_close_bitstream(&m_table.stBs);
    clearFailures();
  }
  // Feeds a timestamp as frame intake does: the last timestamp follows.
  int32_t feed(uint32_t u32Ts) {
    const int32_t r = add_stts_entry(&m_track, u32Ts);
    // The appender measures from the last timestamp, so it moves only after success; a retry then
    // sees the same distance again.
    if (r >= 0) m_track.u64LastTimestamp = u32Ts;
    return r;
  }

  TempDir m_dir;
  BsCallbacks m_cb{};
  LastError m_err{};
  SampleTable m_table{};
  MuxTrack m_track{};
};

TEST_F(SttsTest, RunsCloseWhenTheDistanceChanges) {
  for (uint32_t t : {0u, 40u, 80u, 120u}) ASSERT_EQ(feed(t), 0);
  // Four timestamps give three distances of 40, all in one run. An open run is held only in
  // memory, which is why the table is still empty.
  EXPECT_EQ(m_table.s32EntryNum, 0);
  EXPECT_EQ(m_table.s32RunDelta, 40);
  EXPECT_EQ(m_table.u32RunCount, 3u);
  EXPECT_TRUE(tableBytes(&m_table).empty());
  // The distance of 30 closes the run, which writes (3, 40) and opens a run of one.
  ASSERT_EQ(feed(150), 0);
  EXPECT_EQ(be32Words(tableBytes(&m_table)), (std::vector<uint32_t>{3, 40}));
  EXPECT_EQ(m_table.u32EntrySampleSum, 3u);
  EXPECT_EQ(m_table.s32EntryNum, 1);
  EXPECT_EQ(m_table.s32RunDelta, 30);
  EXPECT_EQ(m_table.u32RunCount, 1u);
}

TEST_F(SttsTest, DurationsAreRoundedIntoTheTimescale) {
  m_track.u32TimeScale = 90000;
  for (uint32_t t : {0u, 33u, 66u, 100u}) ASSERT_EQ(feed(t), 0);
  // (33 * 90000 + 500) / 1000 = 2970
  EXPECT_EQ(be32Words(tableBytes(&m_table)), (std::vector<uint32_t>{2, 2970}));
}

TEST_F(SttsTest, FailedWriteLeavesRunStateAndTableUnchanged) {
  for (uint32_t t : {0u, 40u, 80u, 100u}) ASSERT_EQ(feed(t), 0);  // (2, 40) written, run (1, 20)
  const Bytes before = tableBytes(&m_table);
  // One-byte cache: the second byte of the next entry needs a write-out.
  failCall(Call::Write, 2);
  // The distance of 50 closes the run (1, 20), and its entry fails partway. The run state may
  // change only once the whole entry is in, or the run would be lost.
  EXPECT_EQ(add_stts_entry(&m_track, 150), AV_ERR_FILE_WRITE);
  EXPECT_EQ(m_table.s32EntryNum, 1);
  EXPECT_EQ(m_table.s32RunDelta, 20);
  EXPECT_EQ(m_table.u32RunCount, 1u);
  EXPECT_EQ(m_table.u32EntrySampleSum, 2u);
  // Bytes of the failed entry must not remain: a leftover would shift the entries after it.
  EXPECT_EQ(tableBytes(&m_table), before);
  // The next attempt writes the entry whole, once.
  ASSERT_EQ(feed(150), 0);
  EXPECT_EQ(be32Words(tableBytes(&m_table)), (std::vector<uint32_t>{2, 40, 1, 20}));
}

}  // namespace
}  // namespace mp4mux_test
