// Recording onto a full disk: a small tmpfs of the test's own where the
// machine lets it mount one, and a write callback that reports no space
// either way. The failure is reported, nothing hangs, memory and spill
// files are released, and the file is finished with the frames that reached
// the disk whole, cut back as far as moov needs.
#include <gtest/gtest.h>

#include <filesystem>

#include "hardening/fault_set.h"
#include "hardening/recording.h"
#include "support/media_check.h"
#include "support/mp4_parse.h"
#include "support/small_disk.h"
#include "support/test_callbacks.h"

namespace hardening {
namespace {

namespace fs = std::filesystem;
using mp4mux_test::TempDir;

constexpr uint32_t kCache = 4096;  // the sample tables spill onto the same disk
// Room the finish may give back beyond twice moov: its margin and cut steps.
constexpr uint64_t kMoovMargin = 16384;

// Records into sDir/rec.mp4, the output file filling up at u64Limit bytes
// when one is given; with u32CheckpointMs, checkpoints go into mdat.
Outcome recordInto(const std::string& sDir, uint64_t u64Limit = UINT64_MAX, uint32_t u32CheckpointMs = 0) {
  mp4mux_test::resetCallbacks();
  mp4mux_test::setSpillDir(sDir);
  reset(mp4mux_test::createParam());
  if (u64Limit != UINT64_MAX) fillDiskAt("rec.mp4", u64Limit);
  const std::string path = sDir + "/rec.mp4";
  watch(path);
  return record(h264Aac(), faultParam(), path.c_str(), kCache, {}, u32CheckpointMs);
}

void expectFullDiskHandled(const std::string& sDir, const Outcome& out, const std::vector<uint8_t>& reference,
                           uint64_t u64Limit) {
  EXPECT_NE(out.eFailed, Step::None) << "a recording onto a full disk was reported as finished";
  EXPECT_EQ(out.s32Code, AV_ERR_FILE_WRITE);
  EXPECT_NE(out.sTrail.find('<'), std::string::npos) << out.sTrail;
  EXPECT_TRUE(fired()) << "the disk never filled";
  EXPECT_EQ(liveBlockCount(), 0u) << "memory not released";
  EXPECT_EQ(openFiles(), 0u);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(sDir)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"rec.mp4"}) << "spill files left behind";
  const std::string path = sDir + "/rec.mp4";
  EXPECT_EQ(out.stWrite.s32Code, AV_ERR_FILE_WRITE);
  EXPECT_EQ(out.stWrite.s32SysError, ENOSPC);
  ASSERT_EQ(out.stWrite.u32Finished, 1u) << "the file was not finished";
  EXPECT_LE(mp4mux_test::readFile(path).size(), u64Limit) << "more than the disk holds";
  std::vector<size_t> kept;
  EXPECT_EQ(finishedPrefixProblems(path, reference, &kept), "");
  // Every frame that ended well before the disk was full is still there:
  // only room for moov was given back.
  const std::vector<mp4::Box> boxes = mp4::parseFile(reference);
  const auto sizes = mp4::findAll(boxes, "stsz");
  const auto offsets = mp4::findAll(boxes, "stco");
  const uint64_t u64Moov = mp4::get(boxes, "moov").u64Size;
  ASSERT_EQ(kept.size(), sizes.size());
  for (size_t t = 0; t < sizes.size(); ++t) {
    const std::vector<uint64_t> size = mp4::entries(reference, *sizes[t]);
    const std::vector<uint64_t> offset = mp4::entries(reference, *offsets[t]);
    size_t safe = 0;
    while (safe < size.size() && offset[safe] + size[safe] + 2 * u64Moov + kMoovMargin <= u64Limit) ++safe;
    EXPECT_GE(kept[t], safe) << "track " << t << " lost frames that were written whole";
  }
}

// The output file fills up at a share of its full size: in the file start,
// in mdat, and while moov is written at the end; with checkpoint records in
// mdat (whose bytes no sample holds) or without.
struct Fill {
  double dShare;
  uint32_t u32CheckpointMs;
};

class DiskFull : public ::testing::TestWithParam<Fill> {};

TEST_P(DiskFull, EndsTheFileWithTheFramesWrittenWhole) {
  const Fill& fill = GetParam();
  std::vector<uint8_t> reference;
  {
    TempDir whole;
    ASSERT_EQ(recordInto(whole.path(), UINT64_MAX, fill.u32CheckpointMs).eFailed, Step::None);
    reference = mp4mux_test::readFile(whole.file("rec.mp4"));
  }
  TempDir dir;
  const auto u64Limit = static_cast<uint64_t>(fill.dShare * static_cast<double>(reference.size()));
  const Outcome out = recordInto(dir.path(), u64Limit, fill.u32CheckpointMs);
  expectFullDiskHandled(dir.path(), out, reference, u64Limit);
}

// Early in mdat, in its middle, and while moov is written at the end.
INSTANTIATE_TEST_SUITE_P(Limits, DiskFull,
                         ::testing::Values(Fill{0.1, 0}, Fill{0.5, 0}, Fill{0.95, 0}, Fill{0.999, 0}, Fill{0.1, 300},
                                           Fill{0.5, 300}, Fill{0.999, 300}),
                         [](const auto& info) {
                           return std::to_string(static_cast<int>(info.param.dShare * 1000)) +
                                  (info.param.u32CheckpointMs != 0 ? "_checkpoints" : "");
                         });

// A disk that cannot even take the file start and an empty moov: the
// failure is reported and the file is not taken for finished.
TEST(DiskFull, TooSmallForAnyFileIsReported) {
  TempDir dir;
  const Outcome out = recordInto(dir.path(), 100);
  EXPECT_EQ(out.s32Code, AV_ERR_FILE_WRITE);
  EXPECT_EQ(out.stWrite.s32Code, AV_ERR_FILE_WRITE);
  EXPECT_EQ(out.stWrite.u32Finished, 0u);
  EXPECT_EQ(liveBlockCount(), 0u);
  EXPECT_EQ(openFiles(), 0u);
}

// A real filesystem that runs full while the recording writes mdat.
TEST(DiskFullMount, SmallTmpfs) {
  TempDir dir;
  const mp4mux_test::SmallDisk disk(dir.path(), 96 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "mounting is not allowed here; the short-write cases stand in";
  const Outcome out = recordInto(dir.path());
  EXPECT_EQ(out.s32Code, AV_ERR_FILE_WRITE);
  EXPECT_EQ(out.stWrite.s32SysError, ENOSPC);
  ASSERT_EQ(out.stWrite.u32Finished, 1u) << "the file was not finished";
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"rec.mp4"}) << "spill files left behind";
  const mp4mux_test::StreamProbe probe = mp4mux_test::probeStreams(dir.file("rec.mp4"));
  EXPECT_EQ(probe.sOther, "");
  EXPECT_EQ(decodeErrorText(dir.file("rec.mp4")), "");
}

}  // namespace
}  // namespace hardening
