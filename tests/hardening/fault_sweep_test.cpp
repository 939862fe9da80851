// Fails every call of each kind that a complete recording of the committed
// streams makes, one call per run, plain and protected. Every run must end
// without a crash, a leaked block, an open file or a spill file left over;
// the failing operation reports a negative code with a trail of where it
// failed (a failure inside destroy has no one to report to). Wherever the
// failure came from a write, the file left is a finished MP4 that plays with
// the frames written before it; after any other failure the bytes that
// reached the output file are still on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <set>

#include "hardening/fault_set.h"
#include "hardening/recording.h"
#include "platform/hsm/hsm_soft.h"
#include "protect/ksc_callbacks.h"
#include "protect/ksc_engine.h"
#include "support/mp4_parse.h"
#include "support/test_callbacks.h"

namespace hardening {
namespace {

namespace fs = std::filesystem;
using mp4mux_test::TempDir;

// Small enough that the sample tables spill to their temporary files.
constexpr uint32_t kSpillingCache = 512;
constexpr uint32_t kProtectedCache = 65536;

struct Mode {
  const char* pszName;
  bool bProtected;
  Streams (*streams)();
  uint32_t u32Cache;
};

std::vector<std::string> leftovers(const std::string& sDir, const std::string& sKeep) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(sDir)) {
    const std::string name = e.path().filename().string();
    if (name != sKeep && name != "otp.bin" && name != "side") out.push_back(name);
  }
  return out;
}

// Spill files of a protected recording go under /tmp, named after the
// output's last path component.
std::vector<std::string> tmpFilesWith(const std::string& sPart) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator("/tmp")) {
    const std::string name = e.path().filename().string();
    if (name.find(sPart) != std::string::npos && e.is_regular_file()) out.push_back(name);
  }
  return out;
}

// Sample count of each track's stsz; throws when the file does not parse.
std::vector<size_t> sampleCounts(const std::vector<uint8_t>& file) {
  std::vector<size_t> counts;
  const std::vector<mp4::Box> boxes = mp4::parseFile(file);
  for (const mp4::Box* stsz : mp4::findAll(boxes, "stsz")) counts.push_back(mp4::entries(file, *stsz).size());
  return counts;
}

class FaultSweep : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    m_streams = GetParam().streams();
    m_sData = m_dir.file("rec.mp4");
    m_sName = m_sData;
    if (GetParam().bProtected) {
      ASSERT_TRUE(startProtectedLayer(m_dir.file("otp.bin")));
      ASSERT_TRUE(fs::create_directory(m_dir.file("side")));
      m_sPrefix = m_dir.path().substr(m_dir.path().rfind('/') + 1) + "_";
      m_sName = m_sData + "!" + m_dir.file("side/" + m_sPrefix);
    }
  }
  void TearDown() override {
    if (GetParam().bProtected) {
      EXPECT_TRUE(stopProtectedLayer());
    }
  }

  MuxCreateParam inner() {
    if (!GetParam().bProtected) {
      mp4mux_test::resetCallbacks();
      mp4mux_test::setSpillDir(m_dir.path());
      return mp4mux_test::createParam();
    }
    MuxCreateParam p{};
    ovu_ksc_5078_fill_callbacks(&p.stMemCb, &p.stFileCb);
    return p;
  }

  // Removes what a run left of the output so that the next run starts afresh.
  void clean() {
    std::error_code ec;
    fs::remove(m_sData, ec);
    if (GetParam().bProtected) {
      fs::remove_all(m_dir.file("side"), ec);
      fs::create_directory(m_dir.file("side"), ec);
    }
  }

  Outcome run(std::array<uint64_t, 7>* pBeforeDestroy = nullptr) {
    clean();
    return record(m_streams, faultParam(), m_sName.c_str(), GetParam().u32Cache, [&] {
      if (pBeforeDestroy != nullptr) {
        for (Kind k : kAllKinds) (*pBeforeDestroy)[static_cast<size_t>(k)] = calls(k);
      }
    });
  }

  void expectClean(const std::string& sWhat) {
    EXPECT_EQ(liveBlockCount(), 0u) << sWhat;
    EXPECT_EQ(openFiles(), 0u) << sWhat;
    EXPECT_EQ(leftovers(m_dir.path(), "rec.mp4"), std::vector<std::string>{}) << sWhat;
    if (GetParam().bProtected) {
      EXPECT_EQ(tmpFilesWith(m_sPrefix), std::vector<std::string>{}) << sWhat;
    }
  }

  TempDir m_dir;
  Streams m_streams;
  std::string m_sData;
  std::string m_sName;
  std::string m_sPrefix;
};

TEST_P(FaultSweep, EveryFailingCallIsReportedAndCleanedUp) {
  // The run without failures: it counts the calls and must give a file that plays.
  reset(inner());
  std::array<uint64_t, 7> beforeDestroy{};
  const Outcome ok = run(&beforeDestroy);
  ASSERT_EQ(ok.eFailed, Step::None) << ok.sTrail;
  expectClean("complete recording");
  std::array<uint64_t, 7> total{};
  for (Kind k : kAllKinds) total[static_cast<size_t>(k)] = calls(k);
  // codec_name|codec_type|width|height|duration|nb_read_frames, then the audio stream's.
  const std::string expected = m_streams.bPcm ? "hevc|video|320|240|2.000000|60\npcm_s16le|audio|16000|1|"
                                              : "h264|video|320|240|2.000000|60\naac|audio|48000|2|";
  const std::string probe = probeSummary(m_sData);
  EXPECT_EQ(probe.substr(0, expected.size()), expected) << probe;
  EXPECT_EQ(decodeErrorText(m_sData), "");
  const std::vector<uint8_t> reference = mp4mux_test::readFile(m_sData);

  size_t sitesAll = 0;
  std::set<std::vector<size_t>> played;
  for (Kind k : kAllKinds) {
    const size_t ik = static_cast<size_t>(k);
    std::set<std::string> sites;
    size_t reported = 0;
    size_t inDestroy = 0;
    size_t tolerated = 0;
    size_t recordsLeftOut = 0;
    size_t finishedAfterWrite = 0;
    for (uint64_t n = 1; n <= total[ik]; ++n) {
      const std::string what = std::string(GetParam().pszName) + " " + kindName(k) + " #" + std::to_string(n);
      reset(inner());
      failNth(k, n);
      watch(m_sData);
      const Outcome out = run();
      ASSERT_TRUE(fired()) << what << " was not reached";
      if (n > beforeDestroy[ik]) {
        ++inDestroy;  // destroy reports nothing
        EXPECT_EQ(out.eFailed, Step::None) << what;
      } else if (out.eFailed == Step::None) {
        // A failure the engine works around must leave no trace in the file,
        // except that a configuration record it had no memory to build is
        // left out (its box stays empty), as records it cannot parse are.
        ++tolerated;
        const std::vector<uint8_t> file = mp4mux_test::readFile(m_sData);
        if (k == Kind::Alloc && file != reference) {
          EXPECT_EQ(sampleCounts(file), sampleCounts(reference)) << what;
          ++recordsLeftOut;
        } else {
          EXPECT_TRUE(file == reference) << what << ": reported as success, but the file differs";
        }
        expectClean(what);
        continue;
      } else if (out.eFailed == Step::Create) {
        ++reported;  // no instance, so no trail
        EXPECT_EQ(out.s32Code, AV_ERR_FAIL) << what;
      } else {
        ++reported;
        EXPECT_LT(out.s32Code, 0) << what;
        EXPECT_NE(out.sTrail.find('<'), std::string::npos) << what << ": trail \"" << out.sTrail << "\"";
        sites.insert(std::string(stepName(out.eFailed)) + ": " + out.sTrail);
      }
      expectClean(what);
      if (out.stWrite.s32Code < 0) {
        // A failed write ends the file with the frames written before it.
        ++finishedAfterWrite;
        EXPECT_EQ(out.stWrite.u32Finished, 1u) << what;
        // The players run once for each way the file was cut.
        std::vector<size_t> kept;
        EXPECT_EQ(finishedPrefixProblems(m_sData, reference, &kept, false), "") << what;
        if (played.insert(kept).second) {
          EXPECT_EQ(finishedPrefixProblems(m_sData, reference), "") << what;
        }
      } else {
        EXPECT_NE(k, Kind::Write) << what << ": a failed write was not taken as one";
        EXPECT_EQ(shadowChanges(m_sData), "") << what;
      }
    }
    sitesAll += sites.size();
    printf(
        "[ %s ] %-10s %5llu calls: %5zu failures reported from %3zu distinct call sites, %3zu worked around, "
        "%3zu in destroy, %3zu files finished after the failure\n",
        GetParam().pszName, kindName(k), static_cast<unsigned long long>(total[ik]), reported, sites.size(), tolerated,
        inDestroy, finishedAfterWrite);
    if (recordsLeftOut != 0)
      printf("[ %s ] %zu runs left a configuration record out\n", GetParam().pszName, recordsLeftOut);
  }
  printf("[ %s ] %zu call sites reached in all\n", GetParam().pszName, sitesAll);
  EXPECT_GT(sitesAll, 0u);
}

INSTANTIATE_TEST_SUITE_P(Recordings, FaultSweep,
                         ::testing::Values(Mode{"plain_h264_aac", false, h264Aac, kSpillingCache},
                                           Mode{"plain_h265_pcm", false, h265Pcm, kSpillingCache},
                                           Mode{"protected_h264_aac", true, h264Aac, kProtectedCache}),
                         [](const auto& info) { return std::string(info.param.pszName); });

}  // namespace
}  // namespace hardening
