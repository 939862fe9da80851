// Recording onto a full disk: a small tmpfs of the test's own where the
// machine lets it mount one, and a write callback that reports no space
// either way. The failure is reported, nothing hangs, memory and spill
// files are released, and what reached the disk stays as it was.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>

#include "hardening/fault_set.h"
#include "hardening/recording.h"
#include "support/test_callbacks.h"

namespace hardening {
namespace {

namespace fs = std::filesystem;
using mp4mux_test::TempDir;

constexpr uint32_t kCache = 4096;  // the sample tables spill onto the same disk

// Records into sDir/rec.mp4, the output file filling up at u64Limit bytes
// when one is given.
Outcome recordInto(const std::string& sDir, uint64_t u64Limit = UINT64_MAX) {
  mp4mux_test::resetCallbacks();
  mp4mux_test::setSpillDir(sDir);
  reset(mp4mux_test::createParam());
  if (u64Limit != UINT64_MAX) fill_disk_at("rec.mp4", u64Limit);
  const std::string path = sDir + "/rec.mp4";
  watch(path);
  return record(h264_aac(), fault_param(), path.c_str(), kCache);
}

void expectFullDiskHandled(const std::string& sDir, const Outcome& out) {
  EXPECT_NE(out.eFailed, Step::None) << "a recording onto a full disk was reported as finished";
  EXPECT_LT(out.s32Code, 0);
  EXPECT_NE(out.sTrail.find('<'), std::string::npos) << out.sTrail;
  EXPECT_TRUE(fired()) << "the disk never filled";
  EXPECT_EQ(live_blocks(), 0u) << "memory not released";
  EXPECT_EQ(open_files(), 0u);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(sDir)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"rec.mp4"}) << "spill files left behind";
  const std::vector<uint8_t> disk = mp4mux_test::readFile(sDir + "/rec.mp4");
  ASSERT_GE(disk.size(), shadow().size()) << "the file lost bytes it had";
  for (size_t i = 0; i < shadow().size(); ++i) {
    if (shadow_mask()[i] && disk[i] != shadow()[i]) {
      ADD_FAILURE() << "byte " << i << " changed after the disk filled";
      break;
    }
  }
}

// The output file fills up at a share of its full size: in the file start,
// in mdat, and while moov is written at the end.
class DiskFull : public ::testing::TestWithParam<double> {};

TEST_P(DiskFull, ReportedWhenWritesComeOutShort) {
  uint64_t u64Full = 0;
  {
    TempDir whole;
    ASSERT_EQ(recordInto(whole.path()).eFailed, Step::None);
    u64Full = mp4mux_test::readFile(whole.file("rec.mp4")).size();
  }
  TempDir dir;
  const Outcome out = recordInto(dir.path(), static_cast<uint64_t>(GetParam() * static_cast<double>(u64Full)));
  expectFullDiskHandled(dir.path(), out);
}

INSTANTIATE_TEST_SUITE_P(Limits, DiskFull, ::testing::Values(0.001, 0.05, 0.5, 0.95, 0.999));

// A real filesystem that runs full while the recording writes mdat.
TEST(DiskFullMount, SmallTmpfs) {
  TempDir dir;
  if (mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=96k") != 0) {
    GTEST_SKIP() << "mounting is not allowed here; the short-write cases stand in";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{dir.path()};
  const Outcome out = recordInto(dir.path());
  expectFullDiskHandled(dir.path(), out);
}

}  // namespace
}  // namespace hardening
