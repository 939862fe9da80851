// Fails every call of each kind that a recording through the mux component
// makes, one call per run: plain direct, plain timed-flush and protected.
// Every run must end without a crash, a leaked block, an open file or a
// spill file left over. A failure the muxer reports to the component
// arrives as a hardware-error event, followed by the file-closed event; a
// failure that stops the file from opening leaves both the start and the
// closed event out. A failed write leaves the file finished with the frames
// written before it, playable; after other failures what reached the output
// stays on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

#include "hardening/component_run.h"
#include "hardening/fault_set.h"
#include "hardening/recording.h"
#include "platform/hsm/hsm_soft.h"
#include "protect/ksc_engine.h"
#include "support/mp4_parse.h"
#include "support/test_callbacks.h"

namespace hardening {
namespace {

namespace fs = std::filesystem;
using mp4mux_test::TempDir;
using mux_app::Event;

struct Mode {
  const char* pszName;
  bool bProtected;
  bool bTimedFlush;
};

// Sample count of each track's stsz; empty when the file does not parse.
std::vector<size_t> sampleCounts(const std::vector<uint8_t>& file) {
  std::vector<size_t> counts;
  try {
    const std::vector<mp4::Box> boxes = mp4::parseFile(file);
    for (const mp4::Box* stsz : mp4::findAll(boxes, "stsz")) counts.push_back(mp4::entries(file, *stsz).size());
  } catch (const std::exception&) {
    counts.clear();
  }
  return counts;
}

std::string eventList(const std::vector<Event>& events) {
  std::string out;
  for (const Event& e : events) {
    char aszCode[16];
    std::snprintf(aszCode, sizeof(aszCode), "%x ", static_cast<unsigned>(e.eEvent));
    out += aszCode;
  }
  return out;
}

// Without an output cache (timed-flush mode) the muxer hands the stream
// every few bytes on their own, over a hundred thousand writes for the
// fixtures; such a kind is failed at its first and last calls and at calls
// spread evenly between them. Every other kind is failed at every call.
constexpr uint64_t kEveryCallUpTo = 1000;
constexpr uint64_t kEdgeCalls = 150;
constexpr uint64_t kSpreadCalls = 200;

std::vector<uint64_t> callIndices(uint64_t u64Total) {
  std::vector<uint64_t> out;
  if (u64Total <= kEveryCallUpTo) {
    for (uint64_t n = 1; n <= u64Total; ++n) out.push_back(n);
    return out;
  }
  for (uint64_t n = 1; n <= kEdgeCalls; ++n) out.push_back(n);
  const uint64_t u64Inner = u64Total - 2 * kEdgeCalls;
  for (uint64_t i = 1; i <= kSpreadCalls; ++i) out.push_back(kEdgeCalls + i * u64Inner / (kSpreadCalls + 1));
  for (uint64_t n = u64Total - kEdgeCalls + 1; n <= u64Total; ++n) out.push_back(n);
  return out;
}

class ComponentFaultSweep : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    // Spill files are named after the output's file name; a unique one
    // tells this test's leftovers in /tmp from anybody else's.
    m_sFile = "hc_" + fs::path(m_dir.path()).filename().string() + ".mp4";
    m_stSetup.sOutPath = m_dir.file(m_sFile);
    m_stSetup.bTimedFlush = GetParam().bTimedFlush;
    m_sOpened = m_stSetup.sOutPath;
    if (GetParam().bProtected) {
      ASSERT_EQ(hsm_soft_install(m_dir.file("otp.bin").c_str()), 0);
      const KscInitParams params = {m_key.data(), 0, m_wrap.data(), 16, m_iv.data(), 16};
      ASSERT_EQ(ovu_ksc_5078_init(&params, KSC_KEY_SOURCE_DATA_KEY, 0, 4), 0);
      ASSERT_TRUE(fs::create_directory(m_dir.file("side")));
      m_stSetup.sSidePath = m_dir.file("side") + "/";
      m_sOpened += "!" + m_stSetup.sSidePath;
    }
  }
  void TearDown() override {
    if (GetParam().bProtected) {
      EXPECT_EQ(ovu_ksc_5078_close(), 0);
      hsm_soft_uninstall();
    }
  }

  void clean() {
    std::error_code ec;
    fs::remove(m_stSetup.sOutPath, ec);
    if (GetParam().bProtected) {
      fs::remove_all(m_dir.file("side"), ec);
      fs::create_directory(m_dir.file("side"), ec);
    }
  }

  ComponentOutcome run(Kind eKind, uint64_t u64Nth) {
    clean();
    reset(componentSet(GetParam().bProtected));
    if (u64Nth != 0) failNth(eKind, u64Nth);
    watch(m_sOpened);
    return recordThroughComponent(m_stSetup);
  }

  void expectClean(const std::string& sWhat) {
    EXPECT_EQ(liveBlockCount(), 0u) << sWhat << ": blocks not released";
    EXPECT_EQ(openFiles(), 0u) << sWhat << ": files left open";
    for (const auto& e : fs::directory_iterator(m_dir.path())) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(name == m_sFile || name == "otp.bin" || name == "side") << sWhat << ": left " << name;
    }
    for (const auto& e : fs::directory_iterator("/tmp")) {
      const std::string name = e.path().filename().string();
      EXPECT_EQ(name.find(m_sFile), std::string::npos) << sWhat << ": spill file /tmp/" << name << " left";
    }
  }

  TempDir m_dir;
  ComponentSetup m_stSetup;
  std::string m_sFile;
  std::string m_sOpened;  // the name the muxer opens the output by
  std::array<uint8_t, 16> m_key{0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 1, 2, 3, 4, 5, 6, 7, 8};
  std::array<uint8_t, 16> m_wrap{0xA5, 0x5A, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 9, 8, 7, 6, 5, 4, 3, 2};
  std::array<uint8_t, 16> m_iv{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
};

TEST_P(ComponentFaultSweep, EveryFailingCallIsReportedAndTheFileCloses) {
  const ComponentOutcome ok = run(Kind::Count, 0);
  ASSERT_TRUE(ok.mux.bOpened) << (ok.mux.trails.empty() ? "" : ok.mux.trails[0]);
  ASSERT_TRUE(ok.bClosedInTime);
  EXPECT_EQ(countEvents(ok.events, OMX_EventMuxHardwareError) + countEvents(ok.events, OMX_EventMuxWriteError), 0u);
  expectClean("complete recording");
  std::array<uint64_t, 7> total{};
  for (Kind k : kAllKinds) total[static_cast<size_t>(k)] = calls(k);
  const std::string probe = probeSummary(m_stSetup.sOutPath);
  const std::string expected = "h264|video|320|240|2.000000|60\naac|audio|48000|2|";
  EXPECT_EQ(probe.substr(0, expected.size()), expected) << probe;
  EXPECT_EQ(decodeErrorText(m_stSetup.sOutPath), "");
  const std::vector<uint8_t> referenceBytes = mp4mux_test::readFile(m_stSetup.sOutPath);
  const std::vector<size_t> reference = sampleCounts(referenceBytes);
  ASSERT_EQ(reference.size(), 2u);

  size_t sitesAll = 0;
  std::set<std::vector<size_t>> played;
  for (Kind k : kAllKinds) {
    const size_t ik = static_cast<size_t>(k);
    std::set<std::string> sites;
    size_t reported = 0, notOpened = 0, tolerated = 0, inDestroy = 0, placeholderLost = 0;
    const std::vector<uint64_t> indices = callIndices(total[ik]);
    for (uint64_t n : indices) {
      const std::string what = std::string(GetParam().pszName) + " " + kindName(k) + " #" + std::to_string(n);
      const ComponentOutcome out = run(k, n);
      ASSERT_TRUE(fired()) << what << " was not reached";
      expectClean(what);
      const std::vector<Event>& ev = out.events;
      const size_t hardware = countEvents(ev, OMX_EventMuxHardwareError);
      if (!out.mux.bOpened) {
        // A failed open is reported by one error event; the frames that
        // then find no file are dropped, in timed-flush mode as in direct
        // mode, without an event each.
        ++notOpened;
        ASSERT_EQ(ev.size(), 1u) << what << ": events " << eventList(ev);
        EXPECT_EQ(ev[0].eEvent, OMX_EventMuxHardwareError) << what;
        EXPECT_EQ(ev[0].u32ErrorCode, static_cast<uint32_t>(OMX_ErrorHardware)) << what;
        for (const std::string& t : out.mux.trails) sites.insert(t);
        continue;
      }
      EXPECT_EQ(countEvents(ev, OMX_EventMuxWriteError), 0u) << what;
      ASSERT_TRUE(out.bClosedInTime) << what << ": no file-closed event; events " << eventList(ev);
      ASSERT_FALSE(ev.empty());
      EXPECT_EQ(ev.front().eEvent, OMX_EventMuxRecordStart) << what;
      EXPECT_EQ(ev.back().eEvent, OMX_EventMuxFileClosed) << what << ": events " << eventList(ev);
      EXPECT_EQ(countEvents(ev, OMX_EventMuxFileClosed), 1u) << what;
      const size_t expectedErrors = out.mux.putFailures + (out.mux.bFinishFailed ? 1 : 0);
      EXPECT_EQ(hardware, expectedErrors) << what << ": " << out.mux.putFailures << " put failures, finish "
                                          << (out.mux.bFinishFailed ? "failed" : "passed");
      for (const Event& e : ev) {
        if (e.eEvent == OMX_EventMuxHardwareError) {
          EXPECT_EQ(e.u32ErrorCode, static_cast<uint32_t>(OMX_ErrorHardware));
        }
      }
      if (expectedErrors != 0) {
        ++reported;
        for (const std::string& t : out.mux.trails) {
          EXPECT_NE(t.find('<'), std::string::npos) << what << ": trail \"" << t << "\"";
          sites.insert(t);
        }
        // A failed write ends the file with the frames written before it;
        // after another failure the file may also have been left as it was.
        std::vector<size_t> kept;
        std::string problems = finishedPrefixProblems(m_stSetup.sOutPath, referenceBytes, &kept, false);
        // The players run once for each way the file was cut.
        if (problems.empty() && played.insert(kept).second) {
          problems = finishedPrefixProblems(m_stSetup.sOutPath, referenceBytes);
        }
        if (k == Kind::Write) {
          EXPECT_EQ(problems, "") << what;
        } else if (!problems.empty()) {
          EXPECT_EQ(shadowChanges(m_stSetup.sOutPath), "") << what;
        }
        continue;
      }
      // Nothing reported: the file must hold every sample.
      if (n > out.mux.beforeDestroy[ik]) {
        ++inDestroy;
      } else {
        ++tolerated;
        placeholderLost += out.mux.privateFailures;
      }
      EXPECT_EQ(sampleCounts(mp4mux_test::readFile(m_stSetup.sOutPath)), reference)
          << what
          << ": reported as a clean close, but samples are missing (calls before destroy: " << out.mux.beforeDestroy[ik]
          << " of " << total[ik] << ")";
    }
    sitesAll += sites.size();
    std::printf(
        "[ %s ] %-10s %5llu calls, %4zu failed: %4zu reported by an error event, %3zu stopped the open, %3zu distinct "
        "call sites, %3zu worked around (%zu lost the metadata placeholder), %3zu in destroy\n",
        GetParam().pszName, kindName(k), static_cast<unsigned long long>(total[ik]), indices.size(), reported,
        notOpened, sites.size(), tolerated, placeholderLost, inDestroy);
  }
  std::printf("[ %s ] %zu call sites reached in all\n", GetParam().pszName, sitesAll);
  EXPECT_GT(sitesAll, 0u);
}

INSTANTIATE_TEST_SUITE_P(Component, ComponentFaultSweep,
                         ::testing::Values(Mode{"plain_direct", false, false}, Mode{"plain_timed_flush", false, true},
                                           Mode{"protected_direct", true, false}),
                         [](const auto& info) { return std::string(info.param.pszName); });

}  // namespace
}  // namespace hardening
