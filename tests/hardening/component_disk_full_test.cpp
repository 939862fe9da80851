// Recording through the component, and with mp4rec, onto a small tmpfs of
// the test's own that runs full. The component reports the failure with a
// hardware-error event, feeds the file no more frames and still closes it,
// finished with the frames that reached the disk; it does not hang and
// releases its memory and spill files. mp4rec exits with status 1. Skipped
// where mounting is not allowed.
#include <gtest/gtest.h>
#include <algorithm>
#include <filesystem>

#include "hardening/component_run.h"
#include "hardening/fault_set.h"
#include "platform/hsm/hsm_soft.h"
#include "protect/ksc_engine.h"
#include "support/media_check.h"
#include "support/mp4_parse.h"
#include "support/small_disk.h"
#include "support/test_callbacks.h"

namespace hardening {
namespace {

namespace fs = std::filesystem;
using mp4mux_test::SmallDisk;
using mp4mux_test::TempDir;
using mux_app::Event;

struct DiskCase {
  const char* pszName;
  bool bProtected;
  bool bTimedFlush;
  uint32_t u32Loops;
  uint64_t u64Size;
};

class ComponentDiskFull : public ::testing::TestWithParam<DiskCase> {};

TEST_P(ComponentDiskFull, TheFailureIsReportedAndTheFileStillCloses) {
  const DiskCase& c = GetParam();
  TempDir dir;
  const std::string sMount = dir.file("disk");
  ASSERT_TRUE(fs::create_directory(sMount));
  // The spill files go to a directory of the test's own, off the disk.
  ASSERT_TRUE(fs::create_directory(dir.file("tmp")));
  const mp4mux_test::TmpdirGuard tmp(dir.file("tmp"));
  SmallDisk disk(sMount, c.u64Size);
  if (!disk.mounted()) GTEST_SKIP() << "mounting is not allowed here";
  const std::string sFile = "hd_" + dir.name() + ".mp4";
  ComponentSetup stSetup;
  stSetup.sOutPath = sMount + "/" + sFile;
  stSetup.bTimedFlush = c.bTimedFlush;
  stSetup.u32Loops = c.u32Loops;
  std::string sOpened = stSetup.sOutPath;
  if (c.bProtected) {
    ASSERT_EQ(hsm_soft_install(dir.file("otp.bin").c_str()), 0);
    const uint8_t abyKey[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 1, 2, 3, 4, 5, 6, 7, 8};
    const uint8_t abyWrap[16] = {0xA5, 0x5A, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 9, 8, 7, 6, 5, 4, 3, 2};
    const uint8_t abyIv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const KscInitParams params = {abyKey, 0, abyWrap, 16, abyIv, 16};
    ASSERT_EQ(ovu_ksc_5078_init(&params, KSC_KEY_SOURCE_DATA_KEY, 0, 4), 0);
    ASSERT_TRUE(fs::create_directory(sMount + "/side"));
    stSetup.sSidePath = sMount + "/side/";
    sOpened += "!" + stSetup.sSidePath;
  }
  reset(componentSet(c.bProtected));
  watch(sOpened);
  const ComponentOutcome out = recordThroughComponent(stSetup);
  if (c.bProtected) {
    EXPECT_EQ(ovu_ksc_5078_close(), 0);
    hsm_soft_uninstall();
  }

  EXPECT_TRUE(fired()) << "the disk never filled";
  ASSERT_TRUE(out.mux.bOpened);
  ASSERT_TRUE(out.bClosedInTime) << "no file-closed event";
  const std::vector<Event>& ev = out.events;
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.front().eEvent, OMX_EventMuxRecordStart);
  EXPECT_EQ(ev.back().eEvent, OMX_EventMuxFileClosed);
  EXPECT_GE(countEvents(ev, OMX_EventMuxHardwareError), 1u) << "a recording onto a full disk closed as if complete";
  EXPECT_EQ(countEvents(ev, OMX_EventMuxHardwareError), out.mux.putFailures + (out.mux.bFinishFailed ? 1 : 0));
  EXPECT_EQ(liveBlockCount(), 0u) << "memory not released";
  EXPECT_EQ(openFiles(), 0u);
  EXPECT_EQ(TempDir::entriesOf(dir.file("tmp")), std::vector<std::string>{}) << "spill files left behind";
  for (const std::string& name : TempDir::entriesOf(sMount)) {
    EXPECT_TRUE(name == sFile || name == "side") << "left " << name;
  }
  // The file is ended with the frames that reached the disk whole.
  EXPECT_LE(out.mux.putFailures, 1u) << "frames were still fed to a failed file";
  EXPECT_TRUE(out.mux.bFinishFailed) << "the finish did not report the failed write";
  const mp4mux_test::StreamProbe probe = mp4mux_test::probeStreams(stSetup.sOutPath);
  EXPECT_EQ(probe.sOther, "");
  ASSERT_FALSE(probe.streams.empty());
  EXPECT_GT(mp4mux_test::fieldNumber(probe.streams[0], "nb_read_frames"), 0);
  EXPECT_EQ(mp4mux_test::decodeErrors(stSetup.sOutPath).sOutput, "");
}

// Once the output cache holds the whole recording, the disk fills only
// when the file is finished; with more data it fills while frames come.
INSTANTIATE_TEST_SUITE_P(Recordings, ComponentDiskFull,
                         ::testing::Values(DiskCase{"plain_fills_at_finish", false, false, 1, 48 * 1024},
                                           DiskCase{"plain_fills_while_recording", false, false, 8, 256 * 1024},
                                           DiskCase{"timed_flush", false, true, 1, 48 * 1024},
                                           DiskCase{"protected", true, false, 1, 48 * 1024}),
                         [](const auto& info) { return std::string(info.param.pszName); });

TEST(Mp4recDiskFull, RecordOntoASmallTmpfsExitsWithStatusOne) {
  TempDir dir;
  const std::string sMount = dir.file("disk");
  ASSERT_TRUE(fs::create_directory(sMount));
  ASSERT_TRUE(fs::create_directory(dir.file("tmp")));
  SmallDisk disk(sMount, 48 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "mounting is not allowed here";
  const std::string sBin = std::string(MP4MUX_BIN_DIR) + "/mp4rec";
  ASSERT_TRUE(fs::exists(sBin)) << sBin << " is not built";
  const std::string sName = "hm_" + dir.name();
  const std::string sData = MP4MUX_TEST_DATA;
  // timeout turns a hang into a failure (status 124) instead of a stuck suite.
  using mp4mux_test::shellQuote;
  const mp4mux_test::CommandResult r = mp4mux_test::runCommand(
      "timeout 120 env TMPDIR=" + shellQuote(dir.file("tmp")) + " " + shellQuote(sBin) + " record --video " +
      shellQuote(sData + "/h264_main.264") + " --audio " + shellQuote(sData + "/aac_48k_stereo.aac") + " --out-dir " +
      shellQuote(sMount) + " --name " + sName + " --quiet 2>&1");
  EXPECT_EQ(r.s32Status, 1) << r.sOutput;
  EXPECT_NE(r.sOutput, "") << "no message about the failure";
  EXPECT_EQ(TempDir::entriesOf(dir.file("tmp")), std::vector<std::string>{}) << "spill files left behind";
}

}  // namespace
}  // namespace hardening
