// Fails every call on the side file that a complete protected recording of
// the committed streams makes, one call per run, through the protected
// layer's file operation set. As in the fault sweep of the muxer's own
// callbacks, every run must end without a leaked block, an open file, a
// spill file, a slot or a registration left over. Beyond that a side-file
// failure must never pass unnoticed: either the recording reports it (an
// operation fails with its trail, or, for the calls the instance's destroy
// makes, the protected close of the file fails), and a file ended by a
// failed write is still a finished MP4 with the frames before it; or the
// layer worked around it and both the file and its side file are byte for
// byte those of the recording without failures.
#include <errno.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "hardening/fault_set.h"
#include "hardening/recording.h"
#include "protect/ksc_callbacks.h"
#include "protect/ksc_engine.h"
#include "protect/ksc_stream.h"
#include "protect/ksc_wrapper.h"
#include "support/temp_dir.h"
#include "support/test_callbacks.h"

namespace hardening {
namespace {

namespace fs = std::filesystem;
using mp4mux_test::TempDir;

constexpr uint32_t kProtectedCache = 65536;

bool isSidePath(const std::string& sPath) { return sPath.size() > 4 && sPath.ends_with(".has"); }

// The system's file operations with the n-th call on a side file failing
// as the C library fails it, without doing anything (a failing fclose still
// closes, so that nothing is left open). It remembers which stream belongs
// to which path.
struct SideFaults {
  const KscFileOps* pstSystem = nullptr;
  std::map<int32_t, std::string> fdPaths;
  std::map<FILE*, std::string> streamPaths;
  uint64_t u64Calls = 0;
  uint64_t u64FailAt = 0;  // 0: none
  std::string sFired;      // the kind of call that failed
  int64_t s64OpenSides = 0;
  std::string sDataPath;
  int32_t s32DataClose = 0;  // the protected close of the recording's file
};
SideFaults g_faults;

bool sideStream(FILE* pstFile) {
  const auto it = g_faults.streamPaths.find(pstFile);
  return it != g_faults.streamPaths.end() && isSidePath(it->second);
}

// Counts a side-file call; true when it is the one to fail.
bool failNow(const char* pszKind) {
  if (++g_faults.u64Calls != g_faults.u64FailAt) return false;
  g_faults.sFired = pszKind;
  errno = ENOSPC;
  return true;
}

int32_t faultOpen(const char* pszPath, int32_t s32Flags) {
  if (isSidePath(pszPath) && failNow("open")) return -1;
  const int32_t s32Fd = g_faults.pstSystem->pfnOpen(pszPath, s32Flags);
  if (s32Fd >= 0) g_faults.fdPaths[s32Fd] = pszPath;
  return s32Fd;
}

FILE* faultFdopen(int32_t s32Fd, const char* pszMode) {
  const std::string sPath = g_faults.fdPaths.count(s32Fd) ? g_faults.fdPaths[s32Fd] : std::string();
  if (isSidePath(sPath) && failNow("fdopen")) return nullptr;
  FILE* pstFile = g_faults.pstSystem->pfnFdopen(s32Fd, pszMode);
  if (pstFile == nullptr) return nullptr;
  g_faults.fdPaths.erase(s32Fd);
  g_faults.streamPaths[pstFile] = sPath;
  if (isSidePath(sPath)) ++g_faults.s64OpenSides;
  return pstFile;
}

int32_t faultClose(int32_t s32Fd) {
  g_faults.fdPaths.erase(s32Fd);
  return g_faults.pstSystem->pfnClose(s32Fd);
}

int32_t faultFclose(FILE* pstFile) {
  const bool bSide = sideStream(pstFile);
  const bool bFail = bSide && failNow("fclose");
  g_faults.streamPaths.erase(pstFile);
  if (bSide) --g_faults.s64OpenSides;
  const int32_t s32Ret = g_faults.pstSystem->pfnFclose(pstFile);
  return bFail ? EOF : s32Ret;
}

size_t faultFwrite(const void* pvBuf, size_t size, size_t count, FILE* pstFile) {
  if (sideStream(pstFile) && failNow("fwrite")) return 0;
  return g_faults.pstSystem->pfnFwrite(pvBuf, size, count, pstFile);
}

int32_t faultFflush(FILE* pstFile) {
  if (sideStream(pstFile) && failNow("fflush")) return EOF;
  return g_faults.pstSystem->pfnFflush(pstFile);
}

int32_t faultFseek(FILE* pstFile, int64_t s64Offset, int32_t s32Whence) {
  if (sideStream(pstFile) && failNow("fseek")) return -1;
  return g_faults.pstSystem->pfnFseek(pstFile, s64Offset, s32Whence);
}

int64_t faultFtell(FILE* pstFile) {
  if (sideStream(pstFile) && failNow("ftell")) return -1;
  return g_faults.pstSystem->pfnFtell(pstFile);
}

int64_t faultPread(FILE* pstFile, void* pvBuf, size_t size, int64_t s64Offset) {
  if (sideStream(pstFile) && failNow("pread")) return -1;
  return g_faults.pstSystem->pfnPread(pstFile, pvBuf, size, s64Offset);
}

int32_t faultTruncate(FILE* pstFile, int64_t s64Size) {
  if (sideStream(pstFile) && failNow("truncate")) return -1;
  return g_faults.pstSystem->pfnTruncate(pstFile, s64Size);
}

constexpr KscFileOps kFaultOps = {faultOpen,   faultFdopen, faultClose, faultFclose, faultFwrite,
                                  faultFflush, faultFseek,  faultFtell, faultPread,  faultTruncate};

// The encrypted set's close, noting what the protected close of the
// recording's own file returned.
int32_t (*g_pfnEncryptedClose)(void*) = nullptr;
int32_t watchedClose(void* pvFile) {
  const auto it = g_faults.streamPaths.find(static_cast<FILE*>(pvFile));
  const bool bData = it != g_faults.streamPaths.end() && it->second == g_faults.sDataPath;
  const int32_t s32Ret = g_pfnEncryptedClose(pvFile);
  if (bData) g_faults.s32DataClose = s32Ret;
  return s32Ret;
}

bool anySlotInUse() {
  const KscState* pstState = ovu_ksc_5078_get_state();
  if (pstState == nullptr) return false;
  for (uint32_t i = 0; i < pstState->u8SlotCount; ++i) {
    if (pstState->astFiles[i].u32InUse != 0) return true;
  }
  return false;
}

class SideFileFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    m_streams = h264Aac();
    ASSERT_TRUE(startProtectedLayer(m_dir.file("otp.bin")));
    m_sData = m_dir.file("rec.mp4");
    m_sSide = m_dir.file("side/rec.mp4.has");
    m_sName = m_sData + "!" + m_dir.file("side/");
    g_faults = SideFaults{};
    g_faults.pstSystem = ovu_ksc_5078_file_ops();
    ovu_ksc_5078_set_file_ops(&kFaultOps);
  }
  void TearDown() override {
    ovu_ksc_5078_set_file_ops(nullptr);
    EXPECT_TRUE(stopProtectedLayer());
  }

  // One recording with the n-th side-file call failing (0: none); the
  // side-file calls made before the instance was destroyed go to *pBefore.
  Outcome run(uint64_t u64FailAt, uint64_t* pBefore) {
    std::error_code ec;
    fs::remove(m_sData, ec);
    fs::remove_all(m_dir.file("side"), ec);
    fs::create_directory(m_dir.file("side"), ec);
    const KscFileOps* pstSystem = g_faults.pstSystem;
    g_faults = SideFaults{};
    g_faults.pstSystem = pstSystem;
    g_faults.u64FailAt = u64FailAt;
    g_faults.sDataPath = m_sData;
    MuxCreateParam stInner{};
    ovu_ksc_5078_fill_callbacks(&stInner.stMemCb, &stInner.stFileCb);
    g_pfnEncryptedClose = stInner.stFileCb.pfnClose;
    stInner.stFileCb.pfnClose = watchedClose;
    // The muxer's own callbacks are counted (blocks, open files) but never failed.
    reset(stInner);
    return record(m_streams, faultParam(), m_sName.c_str(), kProtectedCache, [&] { *pBefore = g_faults.u64Calls; });
  }

  void expectClean(const std::string& sWhat) {
    EXPECT_EQ(liveBlockCount(), 0u) << sWhat;
    EXPECT_EQ(openFiles(), 0u) << sWhat;
    EXPECT_EQ(g_faults.s64OpenSides, 0) << sWhat << ": a side file was left open";
    EXPECT_FALSE(anySlotInUse()) << sWhat << ": a file slot of the protected layer stayed in use";
    EXPECT_EQ(OVU_ksc_5078_Get_IVD_path(m_sData.c_str()), nullptr) << sWhat << ": the registration stayed";
    for (const auto& e : fs::directory_iterator("/tmp")) {
      EXPECT_EQ(e.path().filename().string().find("rec.mp4.tmp"), std::string::npos) << sWhat << ": " << e.path();
    }
  }

  TempDir m_dir;
  Streams m_streams;
  std::string m_sData;
  std::string m_sSide;
  std::string m_sName;
};

TEST_F(SideFileFaults, EveryFailingSideFileCallIsReportedOrLeavesNoTrace) {
  uint64_t u64Before = 0;
  const Outcome ok = run(0, &u64Before);
  ASSERT_EQ(ok.eFailed, Step::None) << ok.sTrail;
  ASSERT_EQ(g_faults.s32DataClose, 0);
  expectClean("complete recording");
  const uint64_t u64Total = g_faults.u64Calls;
  ASSERT_GT(u64Total, 0u) << "the side file was not reached through the layer's file operations";
  const std::vector<uint8_t> reference = mp4mux_test::readFile(m_sData);
  const std::vector<uint8_t> sideReference = mp4mux_test::readFile(m_sSide);
  ASSERT_FALSE(sideReference.empty());
  EXPECT_EQ(finishedPrefixProblems(m_sData, reference), "");

  std::map<std::string, size_t> reported, closeOnly, workedAround;
  std::set<std::vector<size_t>> played;
  for (uint64_t n = 1; n <= u64Total; ++n) {
    const Outcome out = run(n, &u64Before);
    const std::string what = "side-file call #" + std::to_string(n) + " (" + g_faults.sFired + ")";
    ASSERT_FALSE(g_faults.sFired.empty()) << "side-file call #" << n << " was not reached";
    expectClean(what);
    if (out.eFailed != Step::None) {
      ++reported[g_faults.sFired];
      EXPECT_LT(out.s32Code, 0) << what;
      if (out.eFailed != Step::Create) {
        EXPECT_NE(out.sTrail.find('<'), std::string::npos) << what << ": trail \"" << out.sTrail << "\"";
      }
    } else if (g_faults.s32DataClose != 0) {
      // The instance's destroy keeps the result of its close to itself;
      // the protected close reports the side file it could not complete.
      EXPECT_GT(n, u64Before) << what << ": only the close reported it";
      ++closeOnly[g_faults.sFired];
    } else {
      ++workedAround[g_faults.sFired];
      EXPECT_TRUE(mp4mux_test::readFile(m_sData) == reference) << what << ": reported as success, but the file differs";
      EXPECT_TRUE(mp4mux_test::readFile(m_sSide) == sideReference)
          << what << ": reported as success, but the side file differs";
    }
    if (out.stWrite.s32Code < 0) {
      // A failed write ends the file with the frames written before it.
      EXPECT_EQ(out.stWrite.u32Finished, 1u) << what;
      std::vector<size_t> kept;
      EXPECT_EQ(finishedPrefixProblems(m_sData, reference, &kept, false), "") << what;
      if (played.insert(kept).second) {
        EXPECT_EQ(finishedPrefixProblems(m_sData, reference), "") << what;
      }
    }
  }
  for (const auto& [table, name] :
       {std::pair{&reported, "reported by an operation"}, std::pair{&closeOnly, "reported by the close"},
        std::pair{&workedAround, "worked around"}}) {
    for (const auto& [kind, count] : *table) printf("[ side ] %-8s %3zu failures %s\n", kind.c_str(), count, name);
  }
  printf("[ side ] %llu side-file calls, %llu of them before the destroy\n", static_cast<unsigned long long>(u64Total),
         static_cast<unsigned long long>(u64Before));
  EXPECT_FALSE(reported.empty());
}

}  // namespace
}  // namespace hardening
