/*
 * Checks how the muxer uses memory: what it allocates, when tables move to spill files, and what
 * is left after an instance is destroyed. The tests rely on the counters behind the harness
 * callbacks, taking a baseline at a chosen moment and comparing with it later. The moment matters,
 * because opening and the first frame of a track may allocate while later frames may not. Long
 * recordings then show that growth goes to disk, and failing allocations one after another shows
 * that a half-finished open can still be cleaned up.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <sys/stat.h>

#include "bitstream/bs_write.h"
#include "engine/recording/mux_harness.h"

namespace mp4mux_test {
namespace {

using MemoryTest = MuxHarness;

// Runs 5000 frames per track, with private data in between, and expects no call to the allocator
// after each track has had its first frame.
TEST_F(MemoryTest, NoAllocationAfterTheFirstFrameOfEachTrack) {
  m_video = {videoSource(1, "avc1")};
  m_audio = {audioSource(2, 0xAAC0)};
  MuxOpenParam p = openParam(65536);
  MemCallbacks mem = memCallbacks();
  p.u32PrivBoxTableNum = 1;
  // The table and its entry come from the memory callbacks, and the test does not free them
  // itself.
  p.pstPrivBoxTable = static_cast<PrivBoxTable*>(mem.pfnAlloc(sizeof(PrivBoxTable)));
  p.pstPrivBoxTable->u32Depth = 1;
  p.pstPrivBoxTable->u32CacheSize = 256;
  p.pstPrivBoxTable->pstEntries = static_cast<PrivBoxEntry*>(mem.pfnAlloc(sizeof(PrivBoxEntry)));
  p.pstPrivBoxTable->pstEntries[0].u32BoxType = fourcc("meta");
  ASSERT_EQ(open(p), 0);
  const Bytes sps = {0, 0, 0, 1, 0x67, 0x42, 0, 0x1E, 0xAB, 0xCD};
  ASSERT_EQ(putVideo(sps, 0, true), 0);
  ASSERT_EQ(putAudio(Bytes(100, 0x21), 0, 2), 0);
  // The baseline is taken here because the first frame of each track may still allocate its codec
  // configuration. Taken earlier, it would count those blocks as growth.
  const uint64_t u64Allocs = callCount(Call::Alloc), u64Reallocs = callCount(Call::Realloc);
  const size_t live = liveBytes();
  Bytes frame(60, 0x41);
  // The start code sends each of these frames through the conversion, so that path is shown to
  // work without allocating as well.
  frame[0] = 0, frame[1] = 0, frame[2] = 1;
  Bytes meta(12, 0x4D);
  PrivBoxEntry entry{fourcc("meta"), meta.data(), 12};
  PrivBoxTable request{1, &entry, 0};
  for (uint32_t i = 1; i < 5000; ++i) {
    ASSERT_EQ(putVideo(frame, i * 33, i % 30 == 0), 0);
    ASSERT_EQ(putAudio(Bytes(100, 0x21), i * 21, 2), 0);
    // This happens 49 times, for i from 100 to 4900. With 12 bytes each that makes 588 bytes of
    // private data, more than the 256 given as u32CacheSize.
    if (i % 100 == 0) {
      ASSERT_EQ(MP4MUX(MP4M_PUT_PRIVATE_DATA, m_hMux, &request, nullptr), 0);
    }
  }
  EXPECT_EQ(callCount(Call::Alloc), u64Allocs);
  EXPECT_EQ(callCount(Call::Realloc), u64Reallocs);
  EXPECT_EQ(liveBytes(), live);
  // The tables outgrew their slices on the way.
  EXPECT_TRUE(fileExists(m_dir.file("v_stco_1_out.mp4.tmp")));
  EXPECT_EQ(track(MUX_STREAM_VIDEO, 1)->u32SampleCount, 5000u);
}

struct LargeCase {
  const char* name;
  uint32_t u32Cache;
  uint32_t u32Frames;
};

void PrintTo(const LargeCase& c, std::ostream* os) { *os << c.name; }

// Runs the same long recording with and without a table budget, to compare flat memory use at both
// ends.
class LargeRecordingTest : public MuxHarness, public ::testing::WithParamInterface<LargeCase> {};

// Memory stays what the open set up (the cache budget, or one-byte caches
// without one); everything else goes to the spill files.
TEST_P(LargeRecordingTest, MemoryStaysFlatAndTheSpillFilesHoldTheRest) {
  const LargeCase& c = GetParam();
  m_video = {videoSource(1, "mp4v")};
  ASSERT_EQ(openWith(c.u32Cache), 0);
  const Bytes frame = {1, 2, 3, 4};
  ASSERT_EQ(putVideo(frame, 0, true), 0);
  const size_t live = liveBytes();
  // The peak restarts from the current use, so a block allocated and freed again during the loop
  // would still be noticed.
  resetPeak();
  for (uint32_t i = 1; i < c.u32Frames; ++i) {
    ASSERT_EQ(putVideo(frame, i * 40, i % 30 == 0), 0);
  }
  EXPECT_EQ(liveBytes(), live);
  EXPECT_EQ(peakBytes(), live);
  if (c.u32Cache != 0) {
    // The bound allows the budget twice, plus the instance, eight tables and 1024 bytes for the
    // rest. It is not checked without a budget.
    EXPECT_LE(live, sizeof(MuxInst) + 2 * c.u32Cache + 8 * sizeof(SampleTable) + 1024);
  }

  MuxTrack* t = track(MUX_STREAM_VIDEO, 1);
  ASSERT_EQ(t->u32SampleCount, c.u32Frames);
  struct stat st {};
  ASSERT_EQ(stat(m_dir.file("v_stco_1_out.mp4.tmp").c_str(), &st), 0);
  // The stdio buffer may hold bytes the file system does not know yet, so the size is read again
  // after a flush. The first stat() only proves that the file exists.
  fflush(static_cast<FILE*>(t->pstStco->stBs.pvFile));
  ASSERT_EQ(stat(m_dir.file("v_stco_1_out.mp4.tmp").c_str(), &st), 0);
  // What is not in the file is in the table's window, at most its cache.
  EXPECT_GE(static_cast<uint64_t>(st.st_size) + t->pstStco->stBs.u32CacheSize, 8ull * c.u32Frames);

  const Bytes offsets = tableBytes(t->pstStco);
  ASSERT_EQ(offsets.size(), 8ull * c.u32Frames);
  for (uint32_t i = 0; i < c.u32Frames; ++i) {
    // Samples of 4 bytes lie back to back, so entry i is 44 + 4 * i. The assertion stops at the
    // first wrong entry instead of reporting up to 300000 of them.
    ASSERT_EQ(be64At(offsets, 8ull * i), 44ull + 4 * i) << i;
  }
  const std::vector<uint32_t> sizes = be32Words(tableBytes(t->pstStsz));
  ASSERT_EQ(sizes.size(), c.u32Frames);
  EXPECT_EQ(std::count(sizes.begin(), sizes.end(), 4u), static_cast<ptrdiff_t>(c.u32Frames));
  // Frame 0 plus every 30th after it: 1 + 299999 / 30 = 10000.
  EXPECT_EQ(t->pstStss->u32SyncNum, 1 + (c.u32Frames - 1) / 30);
  // The step is 40 throughout, so all 299999 differences sit in one run that is still open.
  EXPECT_EQ(t->pstStts->u32RunCount, c.u32Frames - 1);
}

INSTANTIATE_TEST_SUITE_P(Budgets, LargeRecordingTest,
                         ::testing::Values(LargeCase{"OneByteCaches", 0, 300000},
                                           LargeCase{"CacheBudget64K", 65536, 300000}),
                         [](const auto& info) { return std::string(info.param.name); });

// Exactly 1250 entries of 8 bytes fill the slice without a spill file, and the next entry creates
// it. The size table needs 4 bytes per frame and does not overflow, so no second file appears.
TEST_F(MemoryTest, SpillFilesAppearOnlyOnOverflowAndGoWithTheInstance) {
  m_video = {videoSource(1, "mp4v")};
  ASSERT_EQ(openWith(30000), 0);  // chunk offsets: 10000 bytes, 1250 entries
  const Bytes frame = {1, 2, 3, 4};
  for (uint32_t i = 0; i < 1250; ++i) ASSERT_EQ(putVideo(frame, i * 40), 0);
  EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"out.mp4"}));
  ASSERT_EQ(putVideo(frame, 1250 * 40), 0);
  EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"out.mp4", "v_stco_1_out.mp4.tmp"}));
  // Entry 1250 belongs to the frame that caused the overflow: 44 + 4 * 1250 = 5044.
  EXPECT_EQ(be64At(tableBytes(track(MUX_STREAM_VIDEO, 1)->pstStco), 8 * 1250), 44u + 4 * 1250);
  destroy();
  EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"out.mp4"}));
}

// One frame already writes 8 bytes of offset and 4 bytes of size, more than a one-byte cache
// holds. The frame is not a sync frame, so the sync table stays empty and has no file.
TEST_F(MemoryTest, WithoutTableMemoryTheSpillFileExistsFromTheSecondByte) {
  m_video = {videoSource(1, "mp4v")};
  ASSERT_EQ(openWith(0), 0);
  ASSERT_EQ(putVideo({1, 2, 3, 4}, 0), 0);
  EXPECT_TRUE(fileExists(m_dir.file("v_stco_1_out.mp4.tmp")));
  EXPECT_TRUE(fileExists(m_dir.file("v_stsz_1_out.mp4.tmp")));
  EXPECT_FALSE(fileExists(m_dir.file("v_stss_1_out.mp4.tmp")));  // nothing written to it
  destroy();
  EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"out.mp4"}));
}

// Uses the instance made by SetUp() without opening it. Exactly one block goes back, and no file
// is closed because none was opened.
TEST_F(MemoryTest, InstanceNeverOpenedFreesOnlyItself) {
  const size_t blocks = liveBlocks();
  const uint64_t frees = callCount(Call::Free);
  destroy();
  EXPECT_EQ(liveBlocks(), blocks - 1);
  EXPECT_EQ(callCount(Call::Free), frees + 1);
  EXPECT_EQ(callCount(Call::Close), 0u);
}

// Whatever allocation an open fails at, destroying the instance frees what
// was set up and closes the output file.
TEST_F(MemoryTest, InterruptedOpensLeaveNothingBehind) {
  const Bytes config = {1, 2, 3};
  m_video = {videoSource(1, "avc1", &config)};
  m_audio = {audioSource(2, 0x0001, 16000, 1, &config)};
  // The instance from SetUp() must go first, or the baseline would include its block. The loop
  // creates its own instance each round.
  destroy();
  const size_t baseline = liveBlocks();
  uint32_t u32Failures = 0;
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE(n);
    resetCallbacks();
    setSpillDir(m_dir.path());
    MuxCreateParam cp = createParam();
    ASSERT_EQ(MP4MUX(MP4MUXOP_CREATE_INSTANCE, nullptr, &cp, &m_hMux), 0);
    // Armed after the instance exists, so the failure falls into the open. Each round moves it one
    // allocation further.
    failCall(Call::Alloc, n);
    const int32_t r = openWith(0);
    destroy();
    EXPECT_EQ(liveBlocks(), baseline);
    EXPECT_EQ(callCount(Call::Close), callCount(Call::Open) - (r < 0 && callCount(Call::Open) == 0 ? 0 : 0));
    // An open that succeeds means n has passed its last allocation, so every earlier one has had
    // its turn to fail.
    if (r == 0) break;
    EXPECT_EQ(r, AV_ERR_INSUFFICIENT_MEMORY);
    ++u32Failures;
  }
  // Makes sure the loop really met failures, since an open that succeeded in the first round would
  // otherwise pass unnoticed.
  EXPECT_GT(u32Failures, 10u);
}

}  // namespace
}  // namespace mp4mux_test
