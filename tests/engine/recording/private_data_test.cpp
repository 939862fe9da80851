/*
 * Opens a video instance with private box tables, appends data to them by box path and checks
 * which table receives it, how the size estimate follows, and what is left after destroy. A table
 * is described at open by a path of box types and a cache size. Later requests name a path and
 * carry the data in their last entry. The description passes to the instance at open, while a
 * request remains the caller's.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/recording/mux_harness.h"

namespace mp4mux_test {
namespace {

// The private box tables belong to the instance once opened and are freed
// through its memory table, so they are built with the same allocator.
PrivBoxTable* newTables(const std::vector<std::pair<std::vector<uint32_t>, uint32_t>>& paths) {
  // A pair in paths holds the box types from the outermost to the deepest, and the cache size for
  // that table.
  MemCallbacks mem = memCallbacks();
  auto* tables = static_cast<PrivBoxTable*>(mem.pfnAlloc(sizeof(PrivBoxTable) * paths.size()));
  for (size_t i = 0; i < paths.size(); ++i) {
    const auto& [types, cacheSize] = paths[i];
    tables[i].u32Depth = static_cast<uint32_t>(types.size());
    tables[i].u32CacheSize = cacheSize;
    tables[i].pstEntries = static_cast<PrivBoxEntry*>(mem.pfnAlloc(sizeof(PrivBoxEntry) * types.size()));
    for (size_t k = 0; k < types.size(); ++k) tables[i].pstEntries[k].u32BoxType = types[k];
  }
  return tables;
}

class PrivateDataTest : public MuxHarness {
 protected:
  // The assertion returns from this helper alone, so a failed open does not stop the test that
  // called it.
  void openWithTables(const std::vector<std::pair<std::vector<uint32_t>, uint32_t>>& paths) {
    m_video = {videoSource(1, "mp4v")};
    MuxOpenParam p = openParam();
    p.u32PrivBoxTableNum = static_cast<uint32_t>(paths.size());
    p.pstPrivBoxTable = newTables(paths);
    ASSERT_EQ(open(p), 0);
  }
  // Appends through the entry with a request naming the path.
  int32_t append(std::vector<uint32_t> path, const Bytes& data, uint64_t* pu64Estimate = nullptr) {
    // The entries live on the stack and the data belongs to the test, so the instance must copy
    // the bytes before the call returns. The path must not be empty, since the last entry carries
    // the data.
    std::vector<PrivBoxEntry> entries(path.size());
    for (size_t k = 0; k < path.size(); ++k) entries[k].u32BoxType = path[k];
    entries.back().pbyData = const_cast<uint8_t*>(data.data());
    entries.back().u32Size = static_cast<uint32_t>(data.size());
    PrivBoxTable request{static_cast<uint32_t>(path.size()), entries.data(), 0};
    return MP4MUX(MP4M_PUT_PRIVATE_DATA, m_hMux, &request, pu64Estimate);
  }
  // The index follows the order of the paths given at open. The result is null for a table with a
  // cache size of 0.
  SampleTable* table(size_t i) { return inst()->ppstPrivBoxTableList[i]; }
};

const uint32_t kMoov = fourcc("moov"), kUdta = fourcc("udta"), kMeta = fourcc("meta"), kXtra = fourcc("Xtra");

// The spill name comes from the deepest box of the path and the output file's name. Both the
// table's size and the file estimate grow by the 10 bytes appended.
TEST_F(PrivateDataTest, DataGoesIntoTheMatchingTable) {
  openWithTables({{{kMeta}, 64}, {{kMoov, kUdta, kXtra}, 64}});
  EXPECT_STREQ(table(0)->szPath, "meta_out.mp4.tmp");
  EXPECT_STREQ(table(1)->szPath, "Xtra_out.mp4.tmp");
  const uint64_t u64Before = inst()->u64EstimatedFileSize;
  uint64_t u64Estimate = 0;
  const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ASSERT_EQ(append({kMeta}, data, &u64Estimate), 0);
  EXPECT_EQ(tableBytes(table(0)), data);
  EXPECT_EQ(table(0)->u32DataSize, 10u);
  EXPECT_EQ(u64Estimate, u64Before + 10);
  EXPECT_TRUE(tableBytes(table(1)).empty());
}

// A request of depth 3 is compared at its first and third box, so its wrong middle box goes
// unnoticed, and meta picks the second table. A request of depth 2 is compared at the second box,
// where both tables have udta, and the first match wins.
TEST_F(PrivateDataTest, PathsCompareFirstAndDeepestNamedBox) {
  openWithTables({{{kMoov, kUdta, kXtra}, 64}, {{kMoov, kUdta, kMeta}, 64}});
  ASSERT_EQ(append({kMoov, kMeta, kMeta}, {1}), 0);  // middle box not compared
  ASSERT_EQ(append({kMoov, kUdta}, {2}), 0);         // first table: udta at depth 2
  EXPECT_EQ(tableBytes(table(0)), (Bytes{2}));
  EXPECT_EQ(tableBytes(table(1)), (Bytes{1}));
}

TEST_F(PrivateDataTest, NothingWrittenWhenNothingMatches) {
  openWithTables({{{kMeta}, 64}, {{kMoov, kUdta}, 0}});
  struct Case {
    const char* name;
    std::vector<uint32_t> path;
    Bytes data;
  };
  // A request without a match or without data is no error: it returns 0, leaves the tables alone
  // and still reports the current estimate. The estimate starts at 1 so that an unwritten result
  // would be noticed.
  const Case cases[] = {
      {"OtherBox", {kXtra}, {1, 2}},
      {"DeeperThanTable", {kMeta, kUdta}, {1, 2}},
      {"EmptyData", {kMeta}, {}},
      {"InactiveTable", {kMoov, kUdta}, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t u64Estimate = 1;
    EXPECT_EQ(append(c.path, c.data, &u64Estimate), 0);
    EXPECT_EQ(u64Estimate, inst()->u64EstimatedFileSize);
  }
  EXPECT_TRUE(tableBytes(table(0)).empty());
  EXPECT_EQ(table(0)->u32DataSize, 0u);
  EXPECT_EQ(table(1), nullptr);
}

// Twenty bytes do not fit into a cache of 8, so the spill file appears. The data size must stay at
// 20 after the failed append, because it counts just what was stored.
TEST_F(PrivateDataTest, TableSpillsAndFailureIsReported) {
  openWithTables({{{kMeta}, 8}});
  const Bytes data(20, 0x5A);
  ASSERT_EQ(append({kMeta}, data), 0);
  EXPECT_TRUE(fileExists(m_dir.file("meta_out.mp4.tmp")));
  EXPECT_EQ(tableBytes(table(0)), data);
  failCallOn(Call::Write, "meta", 1, true);
  EXPECT_EQ(append({kMeta}, data), AV_ERR_FILE_WRITE);
  EXPECT_EQ(errorText(), "can't write file(bs_write_bytes)<put_private_data");
  EXPECT_EQ(table(0)->u32DataSize, 20u);
  // The failure was set to last, so it is lifted before destroy, which then has to remove the
  // spill file.
  clearFailures();
  destroy();
  EXPECT_FALSE(fileExists(m_dir.file("meta_out.mp4.tmp")));
}

TEST_F(PrivateDataTest, DestroyFreesTablesEntriesAndTheirData) {
  // The instance already exists here and is freed by destroy, so its block is taken off the count.
  const size_t u32BlocksBefore = liveBlocks() - 1;  // without the instance
  m_video = {videoSource(1, "mp4v")};
  MuxOpenParam p = openParam();
  p.u32PrivBoxTableNum = 2;
  p.pstPrivBoxTable = newTables({{{kMoov, kUdta, kMeta}, 16}, {{kXtra}, 0}});
  // Data given with the table at open is the instance's as well.
  p.pstPrivBoxTable[0].pstEntries[0].pbyData = static_cast<uint8_t*>(memCallbacks().pfnAlloc(4));
  p.pstPrivBoxTable[0].pstEntries[0].u32Size = 4;
  ASSERT_EQ(open(p), 0);
  ASSERT_EQ(putVideo(Bytes(4, 1), 0), 0);
  // Forty bytes exceed the cache of 16 and force a spill file, so the directory check at the end
  // covers its removal too.
  ASSERT_EQ(append({kMoov, kUdta, kMeta}, Bytes(40, 1)), 0);
  destroy();
  EXPECT_EQ(liveBlocks(), u32BlocksBefore);
  EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"out.mp4"}));
}

}  // namespace
}  // namespace mp4mux_test
