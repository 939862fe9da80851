// Spill files of the storage sets: a private directory per recording under
// TMPDIR, exclusive creation, refusal of planted files and links, and
// removal of the files and the directory.
#include "bitstream/bs_spill.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using mp4mux_test::TempDir;
using mp4mux_test::TmpdirGuard;

// A file that cannot be opened reads as an empty string, so compare the result with non-empty
// text.
std::string contentOf(const std::string& sPath) {
  std::ifstream in(sPath);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// lstat reports on a link itself, not on its target. The mask keeps the setuid, setgid and sticky
// bits, so a stray one fails the comparison, and the 0 of a failed call matches neither 0700 nor
// 0600.
mode_t modeOf(const std::string& sPath) {
  struct stat st {};
  return ::lstat(sPath.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::string locate(const char* pszName) {
  char aszPath[kSpillPathSize];
  return mp4mux_spill_locate(pszName, aszPath) ? std::string(aszPath) : std::string();
}

// root is declared before tmpdir because the guard takes its path; destruction runs in reverse, so
// the guard goes first. Only the address of owner is used, as the identity of a recording.
class SpillFiles : public ::testing::Test {
 protected:
  TempDir root;
  TmpdirGuard tmpdir{root.path()};
  int owner = 0;
};

TEST_F(SpillFiles, NamesTheSetsTreatAsSpillFiles) {
  // The ending decides: .tmp counts in upper or lower case, while a bare tmp without the dot or a
  // tmpdir inside the path does not.
  const struct {
    const char* pszName;
    bool bSpill;
  } cases[] = {{"x.tmp", true}, {"/v_stts_1_a.mp4.TMP", true}, {"meta_a.mp4.tmp", true},
               {"tmp", false},  {"/data/a.mp4", false},        {"/data/tmpdir/a", false}};
  for (const auto& c : cases) EXPECT_EQ(mp4mux_spill_is_name(c.pszName), c.bSpill) << c.pszName;
}

TEST_F(SpillFiles, LiveInAPrivateDirectoryOfTheirRecordingThatGoesWithTheLastFile) {
  const SpillOwnerScope scope(&owner);
  const char* apszNames[] = {"/v_stco_1_a.mp4.tmp", "meta_a.mp4.tmp", "x.TMP"};
  for (const char* pszName : apszNames) {
    FILE* pstFile = mp4mux_spill_fopen(pszName, "wb+");
    ASSERT_NE(pstFile, nullptr) << pszName;
    std::fclose(pstFile);
  }
  const std::string sFirst = locate(apszNames[0]);
  ASSERT_FALSE(sFirst.empty());
  const fs::path dir = fs::path(sFirst).parent_path();
  EXPECT_EQ(dir.parent_path(), fs::path(root.path()));
  EXPECT_EQ(modeOf(dir), 0700u);
  // The slash in front of the first name is dropped in the directory, while the case of x.TMP is
  // kept.
  EXPECT_EQ(TempDir::entriesOf(dir), (std::vector<std::string>{"meta_a.mp4.tmp", "v_stco_1_a.mp4.tmp", "x.TMP"}));
  for (const char* pszName : apszNames) {
    EXPECT_EQ(fs::path(locate(pszName)).parent_path(), dir) << pszName;
    EXPECT_EQ(modeOf(locate(pszName)), 0600u) << pszName;
  }
  EXPECT_FALSE(fs::exists(std::string("/tmp/") + apszNames[0]));

  EXPECT_EQ(mp4mux_spill_remove(apszNames[0]), 0);
  EXPECT_EQ(mp4mux_spill_remove(apszNames[1]), 0);
  EXPECT_TRUE(fs::exists(dir)) << "one file is left";
  EXPECT_EQ(mp4mux_spill_remove(apszNames[2]), 0);
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(root.entries(), std::vector<std::string>{});
}

TEST_F(SpillFiles, PlantedFilesAndLinksAreRefusedAndLeftAlone) {
  const SpillOwnerScope scope(&owner);
  // The private directory comes with its first file, so one must exist before anything can be
  // planted beside it.
  FILE* pstFirst = mp4mux_spill_fopen("/v_stco_1_a.mp4.tmp", "wb+");
  ASSERT_NE(pstFirst, nullptr);
  const fs::path dir = fs::path(locate("/v_stco_1_a.mp4.tmp")).parent_path();
  // The victim lies outside the private directory. An open that followed the link would truncate
  // it, as wb+ does.
  const std::string sVictim = root.file("victim");
  std::ofstream(sVictim) << "victim";
  fs::create_symlink(sVictim, dir / "v_stsz_1_a.mp4.tmp");
  std::ofstream(dir / "v_stts_1_a.mp4.tmp") << "planted";

  EXPECT_EQ(mp4mux_spill_fopen("/v_stsz_1_a.mp4.tmp", "wb+"), nullptr);
  EXPECT_EQ(mp4mux_spill_fopen("/v_stts_1_a.mp4.tmp", "wb+"), nullptr);
  // The file that is ours cannot be opened a second time either.
  EXPECT_EQ(mp4mux_spill_fopen("/v_stco_1_a.mp4.tmp", "wb+"), nullptr);
  EXPECT_EQ(contentOf(sVictim), "victim");
  // is_symlink looks at the link itself, so a link replaced by a regular file would fail here.
  EXPECT_TRUE(fs::is_symlink(dir / "v_stsz_1_a.mp4.tmp"));
  EXPECT_EQ(contentOf(dir / "v_stts_1_a.mp4.tmp"), "planted");
  // Removing names it did not create touches nothing.
  EXPECT_EQ(mp4mux_spill_remove("/v_stts_1_a.mp4.tmp"), -1);
  EXPECT_EQ(contentOf(dir / "v_stts_1_a.mp4.tmp"), "planted");

  std::fclose(pstFirst);
  EXPECT_EQ(mp4mux_spill_remove("/v_stco_1_a.mp4.tmp"), 0);
  // Only the file is checked, since the planted file and link still occupy the directory.
  EXPECT_FALSE(fs::exists(dir / "v_stco_1_a.mp4.tmp"));
}

TEST_F(SpillFiles, NamesThatCouldLeaveTheDirectoryOrDoNotFitAreRefused) {
  const SpillOwnerScope scope(&owner);
  // kSpillPathSize + 4 characters, too long for the path buffer even before a directory is put in
  // front.
  const std::string sLong = std::string(kSpillPathSize, 'n') + ".tmp";
  // Apart from a leading slash, a name must be one plain component: "/" leaves nothing, and
  // "/../x.tmp" still holds a slash.
  const char* apszNames[] = {"a/b.tmp", "/../x.tmp", "..", "/", "", sLong.c_str()};
  for (const char* pszName : apszNames) {
    EXPECT_LT(mp4mux_spill_create(pszName, 0), 0) << pszName;
    EXPECT_EQ(mp4mux_spill_remove(pszName), -1) << pszName;
  }
  EXPECT_EQ(root.entries(), std::vector<std::string>{}) << "no directory is left behind";
  EXPECT_EQ(mp4mux_spill_fopen(nullptr, "wb+"), nullptr);
}

TEST_F(SpillFiles, TwoRecordingsWithOneNameGetFilesOfTheirOwn) {
  int other = 0;
  FILE* apstFile[2] = {};
  std::string asPath[2];
  const void* apvOwner[2] = {&owner, &other};
  for (int i = 0; i < 2; ++i) {
    // The scope ends with each pass, but the first file stays open and on disk while the second
    // recording asks for the same name.
    const SpillOwnerScope scope(apvOwner[i]);
    apstFile[i] = mp4mux_spill_fopen("/v_stco_1_a.mp4.tmp", "wb+");
    ASSERT_NE(apstFile[i], nullptr) << i;
    std::fputc('0' + i, apstFile[i]);
    // contentOf reads through a separate stream, so the byte has to leave the stdio buffer first.
    std::fflush(apstFile[i]);
    asPath[i] = locate("/v_stco_1_a.mp4.tmp");
  }
  EXPECT_NE(asPath[0], asPath[1]);
  EXPECT_EQ(contentOf(asPath[0]), "0");
  EXPECT_EQ(contentOf(asPath[1]), "1");
  for (int i = 0; i < 2; ++i) {
    const SpillOwnerScope scope(apvOwner[i]);
    std::fclose(apstFile[i]);
    EXPECT_EQ(mp4mux_spill_remove("/v_stco_1_a.mp4.tmp"), 0);
  }
  EXPECT_EQ(root.entries(), std::vector<std::string>{});
}

TEST_F(SpillFiles, RemoveRuleTakesOtherNamesAsTheyAre) {
  // The name contains tmp but does not end in .tmp, so the path is used as given.
  const std::string sPlain = root.file("tmpdir-a.mp4");
  std::ofstream(sPlain) << "x";
  EXPECT_EQ(mp4mux_storage_remove(sPlain.c_str()), 0);
  EXPECT_FALSE(fs::exists(sPlain));
  EXPECT_EQ(mp4mux_storage_remove(sPlain.c_str()), -1) << "gone already";
  EXPECT_EQ(mp4mux_storage_remove(std::string(kSpillPathSize, 'r').c_str()), -1);
  EXPECT_EQ(mp4mux_storage_remove(nullptr), -1);
}

}  // namespace
