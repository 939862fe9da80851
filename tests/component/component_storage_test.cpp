// The storage callback sets: which set a mode selects, where the plain set
// opens and removes files, and how it treats the spill-file directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "component/mux_storage.h"
#include "component_harness.h"

namespace {

TEST(ComponentStorage, ModeOneSelectsTheEncryptedSetAndAnyOtherThePlainSet) {
  for (uint32_t u32Mode : {0u, 2u, 1u}) {
    MemCallbacks stMem{};
    FileCallbacks stFile{};
    SetCallback(u32Mode, &stMem, &stFile);
    EXPECT_NE(stMem.pfnAlloc, nullptr);
    EXPECT_NE(stMem.pfnRealloc, nullptr);
    EXPECT_NE(stFile.pfnWrite, nullptr);
    if (u32Mode == MUX_STORAGE_ENCRYPTED) {
      // The protected stream keeps 32-bit positions.
      EXPECT_NE(stFile.pfnOpen, mux_plain_open) << u32Mode;
      EXPECT_EQ(stFile.pfnSeek64, nullptr);
      EXPECT_EQ(stFile.pfnTell64, nullptr);
    } else {
      EXPECT_EQ(stFile.pfnOpen, mux_plain_open) << u32Mode;
      EXPECT_EQ(stFile.pfnRemove, mux_remove);
      EXPECT_NE(stFile.pfnSeek64, nullptr);
      EXPECT_NE(stFile.pfnTell64, nullptr);
    }
  }
}

struct PathCase {
  const char* pszName;
  const char* pszOpened;
  const char* pszRemoved;
};

TEST(ComponentStorage, SpillNamesLiveUnderTmp) {
  const PathCase cases[] = {
      {"x.tmp", "/tmp/x.tmp", "/tmp/x.tmp"},
      {"/v_1.tmp", "/tmp//v_1.tmp", "/tmp//v_1.tmp"},
      {"/v_stts_1_a.mp4.TMP", "/tmp//v_stts_1_a.mp4.TMP", "/v_stts_1_a.mp4.TMP"},
      {"/v_stts_1_a.mp4.tmp", "/tmp//v_stts_1_a.mp4.tmp", "/tmp//v_stts_1_a.mp4.tmp"},
      {"/data/a.mp4", "/data/a.mp4", "/data/a.mp4"},
      {"/data/tmpdir/a", "/data/tmpdir/a", "/tmp//data/tmpdir/a"},
      {"tmp", "tmp", "/tmp/tmp"},
  };
  for (const PathCase& stCase : cases) {
    char aszPath[kMuxStoragePathSize];
    ASSERT_TRUE(mux_plain_open_path(stCase.pszName, aszPath));
    EXPECT_STREQ(aszPath, stCase.pszOpened) << stCase.pszName;
    ASSERT_TRUE(mux_remove_path(stCase.pszName, aszPath));
    EXPECT_STREQ(aszPath, stCase.pszRemoved) << stCase.pszName;
  }
}

TEST(ComponentStorage, NamesThatDoNotFitAreRefused) {
  mux_app::TempDir dir;
  // A file whose path is exactly what "/tmp/<name>" would be cut to.
  const std::string sBase = std::filesystem::path(dir.path()).filename().string();
  std::string sRel = sBase;
  const std::string sLeaf = "victim";
  while (5 + sRel.size() + 1 + sLeaf.size() < kMuxStoragePathSize - 1) {
    const size_t room = kMuxStoragePathSize - 1 - (5 + sRel.size() + 1 + sLeaf.size());
    sRel += "/" + std::string(std::min<size_t>(room > 1 ? room - 1 : 1, 100), 'd');
  }
  sRel += "/" + sLeaf;
  ASSERT_EQ(5 + sRel.size(), kMuxStoragePathSize - 1);
  const std::string sVictim = "/tmp/" + sRel;
  std::filesystem::create_directories(std::filesystem::path(sVictim).parent_path());
  std::ofstream(sVictim) << "keep";
  const std::string sName = sRel + ".tmp";
  char aszPath[kMuxStoragePathSize];
  EXPECT_FALSE(mux_remove_path(sName.c_str(), aszPath));
  EXPECT_EQ(mux_remove(sName.c_str()), -1);
  EXPECT_TRUE(std::filesystem::exists(sVictim));
  EXPECT_FALSE(mux_plain_open_path(sName.c_str(), aszPath));
  EXPECT_EQ(mux_plain_open(sName.c_str(), "wb+", 0), nullptr);
  EXPECT_EQ(mux_plain_open(std::string(kMuxStoragePathSize, 'b').c_str(), "wb+", 0), nullptr);
}

TEST(ComponentStorage, SpillFilesAreCreatedPrivatelyAndNeverThroughALink) {
  mux_app::TempDir dir;
  const std::string sBase = std::filesystem::path(dir.path()).filename().string();
  // "<dir name>/x.tmp" opens /tmp/<dir name>/x.tmp, inside the temp dir.
  const std::string sSpill = sBase + "/x.tmp";
  auto* pstFile = static_cast<FILE*>(mux_plain_open(sSpill.c_str(), "wb+", 0));
  ASSERT_NE(pstFile, nullptr);
  struct stat stInfo{};
  ASSERT_EQ(::stat((dir.path() + "/x.tmp").c_str(), &stInfo), 0);
  EXPECT_EQ(stInfo.st_mode & 0077, 0u);
  std::fclose(pstFile);

  const std::string sTarget = dir.path() + "/target";
  std::ofstream(sTarget) << "keep";
  std::filesystem::create_symlink(sTarget, dir.path() + "/link.tmp");
  EXPECT_EQ(mux_plain_open((sBase + "/link.tmp").c_str(), "wb+", 0), nullptr);
  std::ifstream in(sTarget);
  std::string sContent;
  in >> sContent;
  EXPECT_EQ(sContent, "keep");

  EXPECT_EQ(mux_remove(sSpill.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/x.tmp"));
}

TEST(ComponentStorage, PlainSetReadsBackWhatItWrote) {
  mux_app::TempDir dir;
  MemCallbacks stMem{};
  FileCallbacks stFile{};
  SetCallback(0, &stMem, &stFile);
  const std::string sPath = dir.path() + "/out.mp4";
  void* pvFile = stFile.pfnOpen(sPath.c_str(), "wb+", 0);
  ASSERT_NE(pvFile, nullptr);
  const uint8_t abyData[] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(stFile.pfnWrite(abyData, 1, sizeof(abyData), pvFile), sizeof(abyData));
  EXPECT_EQ(stFile.pfnTell64(pvFile), 6);
  EXPECT_EQ(stFile.pfnSeek64(pvFile, 2, SEEK_SET), 0);
  uint8_t abyBack[2] = {};
  EXPECT_EQ(stFile.pfnRead(abyBack, 1, 2, pvFile), 2u);
  EXPECT_EQ(abyBack[0], 3);
  EXPECT_EQ(abyBack[1], 4);
  EXPECT_EQ(stFile.pfnSeek(pvFile, -1, SEEK_END), 0);
  EXPECT_EQ(stFile.pfnTell(pvFile), 5);
  EXPECT_EQ(stFile.pfnFlush(pvFile), 0);
  EXPECT_EQ(stFile.pfnClose(pvFile), 0);
  // The path holds "tmp", so the remove rule looks for it under /tmp/.
  EXPECT_EQ(stFile.pfnRemove(sPath.c_str()), -1);
  EXPECT_TRUE(std::filesystem::exists(sPath));
  void* pvBlock = stMem.pfnAlloc(16);
  ASSERT_NE(pvBlock, nullptr);
  EXPECT_EQ(static_cast<uint8_t*>(pvBlock)[15], 0);
  stMem.pfnFree(pvBlock);
}

}  // namespace
