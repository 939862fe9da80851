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

#include "bitstream/bs_spill.h"
#include "component/mux_storage.h"
#include "component_harness.h"
#include "support/temp_dir.h"

namespace {

// Checks the storage callbacks both through the pointers SetCallback fills in and through direct
// calls of muxPlainOpen and muxRemove. Tests that create files work below a fresh TempDir. Those
// that use spill names also point TMPDIR there and hold a SpillOwnerScope, because opening,
// locating and removing a spill name have to agree on one directory. An opened file is closed
// before it is removed, and the test then looks at the file system itself to see what is left.
TEST(ComponentStorage, ModeOneSelectsTheEncryptedSetAndAnyOtherThePlainSet) {
  for (uint32_t u32Mode : {0u, 2u, 1u}) {
    // Both structs are zeroed anew in each pass, so a pointer SetCallback leaves out shows up as
    // null instead of lingering from the mode before.
    MemCallbacks stMem{};
    FileCallbacks stFile{};
    SetCallback(u32Mode, &stMem, &stFile);
    EXPECT_NE(stMem.pfnAlloc, nullptr);
    EXPECT_NE(stMem.pfnRealloc, nullptr);
    EXPECT_NE(stFile.pfnWrite, nullptr);
    // Both sets have 64-bit positions.
    EXPECT_NE(stFile.pfnSeek64, nullptr);
    EXPECT_NE(stFile.pfnTell64, nullptr);
    if (u32Mode == MUX_STORAGE_ENCRYPTED) {
      EXPECT_NE(stFile.pfnOpen, muxPlainOpen) << u32Mode;
    } else {
      EXPECT_EQ(stFile.pfnOpen, muxPlainOpen) << u32Mode;
      EXPECT_EQ(stFile.pfnRemove, muxRemove);
    }
  }
}

// The plain set puts spill names into the recording's private directory
// under TMPDIR and opens every other name as it is.
TEST(ComponentStorage, SpillNamesGoToThePrivateDirectoryAndOtherNamesAsTheyAre) {
  mux_app::TempDir dir;
  const mp4mux_test::TmpdirGuard tmpdir(dir.path());
  const int owner = 0;
  // Destruction runs in reverse order: the scope ends first, then the TMPDIR guard, then the
  // directory goes. The scope takes the address of owner, so owner has to be declared before it.
  const SpillOwnerScope scope(&owner);
  const std::string sPlain = dir.path() + "/tmp-a.mp4";
  struct Case {
    std::string sName;
    bool bSpill;
  };
  // A leading slash or an upper-case suffix still makes a spill name. The last name has "tmp" in
  // the middle but ends in .mp4, so it is opened as it is.
  const Case cases[] = {{"x.tmp", true}, {"/v_1.tmp", true}, {"/v_stts_1_a.mp4.TMP", true}, {sPlain, false}};
  for (const Case& c : cases) {
    auto* pstFile = static_cast<FILE*>(muxPlainOpen(c.sName.c_str(), "wb+", 0));
    ASSERT_NE(pstFile, nullptr) << c.sName;
    std::fclose(pstFile);
    char aszPath[kSpillPathSize];
    EXPECT_EQ(mp4mux_spill_locate(c.sName.c_str(), aszPath), c.bSpill) << c.sName;
    EXPECT_FALSE(std::filesystem::exists("/tmp/" + c.sName)) << c.sName;
    if (c.bSpill) {
      // Going up twice leads from the file to the private directory and then to TMPDIR, so the
      // private directory lies directly below it.
      EXPECT_EQ(std::filesystem::path(aszPath).parent_path().parent_path(), std::filesystem::path(dir.path()));
    }
    EXPECT_EQ(muxRemove(c.sName.c_str()), 0) << c.sName;
  }
  EXPECT_FALSE(std::filesystem::exists(sPlain));
  EXPECT_EQ(mux_app::TempDir::entriesOf(dir.path()), std::vector<std::string>{}) << "the spill directory went too";
}

TEST(ComponentStorage, NamesThatDoNotFitAreRefused) {
  // The name alone fills the whole path size and leaves no room for a terminator. The ".tmp" form
  // is refused on the spill branch, the bare form on the plain one.
  EXPECT_EQ(muxPlainOpen((std::string(kMuxStoragePathSize, 'b') + ".tmp").c_str(), "wb+", 0), nullptr);
  EXPECT_EQ(muxPlainOpen(std::string(kMuxStoragePathSize, 'b').c_str(), "wb+", 0), nullptr);
  EXPECT_EQ(muxRemove(std::string(kMuxStoragePathSize, 'b').c_str()), -1);
}

TEST(ComponentStorage, SpillFilesAreNeverReusedNorOpenedThroughALink) {
  mux_app::TempDir dir;
  const mp4mux_test::TmpdirGuard tmpdir(dir.path());
  const int owner = 0;
  const SpillOwnerScope scope(&owner);
  // The first open creates the private directory, which must exist before a link and a file can be
  // planted in it.
  auto* pstFile = static_cast<FILE*>(muxPlainOpen("x.tmp", "wb+", 0));
  ASSERT_NE(pstFile, nullptr);
  char aszPath[kSpillPathSize];
  ASSERT_TRUE(mp4mux_spill_locate("x.tmp", aszPath));
  const std::filesystem::path spillDir = std::filesystem::path(aszPath).parent_path();
  const std::string sTarget = dir.path() + "/target";
  std::ofstream(sTarget) << "keep";
  std::filesystem::create_symlink(sTarget, spillDir / "link.tmp");
  std::ofstream(spillDir / "planted.tmp") << "planted";
  // Three names that already exist are refused: a link to an existing file, a foreign regular
  // file, and the spill file this owner still holds open.
  EXPECT_EQ(muxPlainOpen("link.tmp", "wb+", 0), nullptr);
  EXPECT_EQ(muxPlainOpen("planted.tmp", "wb+", 0), nullptr);
  EXPECT_EQ(muxPlainOpen("x.tmp", "wb+", 0), nullptr);
  std::string sContent;
  // A null result alone would not show whether "wb+" had already truncated the file, so the
  // contents are read back as well.
  std::ifstream(sTarget) >> sContent;
  EXPECT_EQ(sContent, "keep");
  std::ifstream(spillDir / "planted.tmp") >> sContent;
  EXPECT_EQ(sContent, "planted");
  std::fclose(pstFile);
  EXPECT_EQ(muxRemove("x.tmp"), 0);
  EXPECT_FALSE(std::filesystem::exists(aszPath));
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
  // The seek is also what lets an update stream switch from writing to reading. Offset 2 is the
  // third byte, so the two bytes read are 3 and 4.
  EXPECT_EQ(stFile.pfnSeek64(pvFile, 2, SEEK_SET), 0);
  uint8_t abyBack[2] = {};
  EXPECT_EQ(stFile.pfnRead(abyBack, 1, 2, pvFile), 2u);
  EXPECT_EQ(abyBack[0], 3);
  EXPECT_EQ(abyBack[1], 4);
  // One byte before the end of 6 is position 5, which pfnTell must report.
  EXPECT_EQ(stFile.pfnSeek(pvFile, -1, SEEK_END), 0);
  EXPECT_EQ(stFile.pfnTell(pvFile), 5);
  EXPECT_EQ(stFile.pfnFlush(pvFile), 0);
  EXPECT_EQ(stFile.pfnClose(pvFile), 0);
  // The path holds "tmp" (the test directory's name): it is still removed
  // as it is, where the open created it.
  EXPECT_EQ(stFile.pfnRemove(sPath.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(sPath));
  void* pvBlock = stMem.pfnAlloc(16);
  ASSERT_NE(pvBlock, nullptr);
  // Looks at the last of the 16 bytes, so the block has to come back zeroed to its end.
  EXPECT_EQ(static_cast<uint8_t*>(pvBlock)[15], 0);
  stMem.pfnFree(pvBlock);
}

}  // namespace
