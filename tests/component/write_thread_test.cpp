// The plain set with a thread of its own for each output file: the same
// bytes as the plain set for any mix of calls, and a failed write told,
// with its errno, by the first call after it that can fail.
#include <errno.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "component/mux_storage.h"
#include "support/temp_dir.h"

namespace {

FileCallbacks plainSet() {
  FileCallbacks stFile{};
  SetCallback(0, nullptr, &stFile);
  return stFile;
}

FileCallbacks threadSet() {
  FileCallbacks stFile{};
  muxFillWriteThreadFiles(&stFile);
  return stFile;
}

std::vector<uint8_t> contentsOf(const std::string& sPath) {
  std::ifstream in(sPath, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a muxer does to its output: runs of writes of any size (headers,
// cache windows, frames larger than a window), positions asked, patches
// behind the end, syncs and flushes, a read back, a cut at the end. Every
// call's result goes into the log, which both sets must give alike.
std::vector<int64_t> exercise(const FileCallbacks& f, void* pv, uint32_t u32Seed) {
  std::mt19937 rng(u32Seed);
  std::vector<uint8_t> abyData(3 * 1024 * 1024);
  for (uint8_t& b : abyData) b = static_cast<uint8_t>(rng());
  const size_t aSizes[] = {1, 7, 4096, 65536, 524288, 600000, 1500000};
  std::vector<int64_t> log;
  for (int i = 0; i < 160; ++i) {
    const size_t n = aSizes[rng() % std::size(aSizes)];
    const size_t at = rng() % (abyData.size() - n);
    log.push_back(static_cast<int64_t>(f.pfnWrite(abyData.data() + at, 1, n, pv)));
    log.push_back(f.pfnTell64(pv));
    switch (rng() % 8) {
      case 0: {  // a size patched behind the end, as mdat's
        const int64_t s64End = f.pfnTell64(pv);
        log.push_back(f.pfnSeek64(pv, s64End / 3, SEEK_SET));
        log.push_back(static_cast<int64_t>(f.pfnWrite("size", 1, 4, pv)));
        log.push_back(f.pfnSeek64(pv, 0, SEEK_END));
        log.push_back(f.pfnTell64(pv));
        break;
      }
      case 1: log.push_back(f.pfnSync(pv)); break;
      case 2: log.push_back(f.pfnFlush(pv)); break;
      case 3: {  // read back what was just written
        const int64_t s64End = f.pfnTell64(pv);
        const size_t k = std::min<size_t>(16, n);
        uint8_t aby[16] = {};
        log.push_back(f.pfnSeek64(pv, s64End - static_cast<int64_t>(k), SEEK_SET));
        log.push_back(static_cast<int64_t>(f.pfnRead(aby, 1, k, pv)));
        log.push_back(std::equal(aby, aby + k, abyData.data() + at + n - k) ? 1 : 0);
        log.push_back(static_cast<int64_t>(f.pfnRead(aby, 1, k, pv)));
        log.push_back(f.pfnEof(pv) != 0 ? 1 : 0);
        log.push_back(f.pfnSeek(pv, 0, SEEK_END));
        break;
      }
      case 4: {  // the finish's cut: never longer, position at the end
        const int64_t s64End = f.pfnTell64(pv);
        log.push_back(f.pfnTruncate(pv, s64End - 3));
        log.push_back(f.pfnTell64(pv));
        log.push_back(f.pfnTruncate(pv, s64End + 100));
        log.push_back(f.pfnTell(pv));
        break;
      }
      default: break;
    }
  }
  return log;
}

struct SameBytesCase {
  const char* pszName;
  uint32_t u32Window;  // the muxer's cache size given to the open
  uint32_t u32Seed;
};

class WriteThreadSameBytes : public ::testing::TestWithParam<SameBytesCase> {};

TEST_P(WriteThreadSameBytes, AsThePlainSetForAnyMixOfCalls) {
  const SameBytesCase& c = GetParam();
  mp4mux_test::TempDir dir;
  const FileCallbacks plain = plainSet();
  const FileCallbacks queued = threadSet();
  std::vector<int64_t> logs[2];
  const FileCallbacks* sets[2] = {&plain, &queued};
  for (int k = 0; k < 2; ++k) {
    const std::string sPath = dir.file(std::to_string(k) + ".mp4");
    void* pv = sets[k]->pfnOpen(sPath.c_str(), "wb+", c.u32Window);
    ASSERT_NE(pv, nullptr);
    logs[k] = exercise(*sets[k], pv, c.u32Seed);
    EXPECT_EQ(sets[k]->pfnClose(pv), 0);
  }
  EXPECT_EQ(logs[0], logs[1]);
  const std::vector<uint8_t> abyPlain = contentsOf(dir.file("0.mp4"));
  EXPECT_GT(abyPlain.size(), 1000000u);
  EXPECT_TRUE(abyPlain == contentsOf(dir.file("1.mp4")));
}

INSTANTIATE_TEST_SUITE_P(Windows, WriteThreadSameBytes,
                         ::testing::Values(SameBytesCase{"MuxerCache", 524288, 1},
                                           SameBytesCase{"SmallCache", 65536, 2}, SameBytesCase{"NoCache", 0, 3}),
                         [](const auto& info) { return std::string(info.param.pszName); });

// /dev/full takes every open and seek and fails every write with ENOSPC.
struct TellCase {
  const char* pszName;
  // The call after a queued write that went wrong; its failure result.
  int64_t (*pfnCall)(const FileCallbacks&, void*);
  int64_t s64Failed;
};

constexpr size_t kSent = 64 * 1024;  // a write this large is handed over at once

int64_t callWrite(const FileCallbacks& f, void* pv) {
  // The thread may not have come to the first window yet: the writes that
  // follow queue too, until it has.
  static const std::vector<uint8_t> aby(kSent);
  for (int i = 0; i < 64; ++i) {
    if (f.pfnWrite(aby.data(), 1, aby.size(), pv) != aby.size()) return 0;
  }
  return 1;
}
int64_t callFlush(const FileCallbacks& f, void* pv) { return f.pfnFlush(pv); }
int64_t callSeek(const FileCallbacks& f, void* pv) { return f.pfnSeek64(pv, 0, SEEK_SET); }
int64_t callClose(const FileCallbacks& f, void* pv) { return f.pfnClose(pv); }
int64_t callSync(const FileCallbacks& f, void* pv) {
  // As for a write: the sync that follows the failure tells it.
  for (int i = 0; i < 64; ++i) {
    if (f.pfnSync(pv) != 0) return -1;
    (void)f.pfnTell64(pv);
  }
  return 0;
}

class WriteThreadFailure : public ::testing::TestWithParam<TellCase> {};

TEST_P(WriteThreadFailure, IsToldOnceWithItsErrnoAndLaterWritesAreTheCallersOwn) {
  const TellCase& c = GetParam();
  const FileCallbacks f = threadSet();
  void* pv = f.pfnOpen("/dev/full", "wb", 0);
  ASSERT_NE(pv, nullptr);
  const std::vector<uint8_t> aby(kSent, 0x5A);
  // Queued: the count comes back whole.
  ASSERT_EQ(f.pfnWrite(aby.data(), 1, aby.size(), pv), aby.size());
  errno = 0;
  EXPECT_EQ(c.pfnCall(f, pv), c.s64Failed);
  EXPECT_EQ(errno, ENOSPC);
  if (c.pfnCall == callClose) return;
  // Told once: nothing is pending any more.
  EXPECT_EQ(f.pfnFlush(pv), 0);
  EXPECT_EQ(f.pfnSeek64(pv, 0, SEEK_SET), 0);
  // A write now fails in the call itself, as with the plain set.
  errno = 0;
  EXPECT_EQ(f.pfnWrite(aby.data(), 1, 100, pv), 0u);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(f.pfnClose(pv), 0);
}

INSTANTIATE_TEST_SUITE_P(Calls, WriteThreadFailure,
                         ::testing::Values(TellCase{"Write", callWrite, 0}, TellCase{"Flush", callFlush, EOF},
                                           TellCase{"Seek", callSeek, -1}, TellCase{"Sync", callSync, -1},
                                           TellCase{"Close", callClose, EOF}),
                         [](const auto& info) { return std::string(info.param.pszName); });

}  // namespace
