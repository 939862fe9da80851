// Spill-file names of protected recordings: the output path carries the
// side directory after a '!', and only the part before it may name the
// spill files, or every protected recording would share one set of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/recording/mux_harness.h"

namespace mp4mux_test {
namespace {

// Opens like the encrypted set does: the file is the part before the first
// '!'.
void* openCut(const char* pszName, const char* pszMode, uint32_t u32CacheSize) {
  const std::string sName(pszName);
  return fileCallbacks().pfnOpen(sName.substr(0, sName.find('!')).c_str(), pszMode, u32CacheSize);
}

class SpillNameTest : public MuxHarness {
 protected:
  void SetUp() override {
    MuxHarness::SetUp();
    destroy();
    MuxCreateParam p = createParam();
    p.stFileCb.pfnOpen = openCut;
    ASSERT_EQ(MP4MUX(MP4MUXOP_CREATE_INSTANCE, nullptr, &p, &m_hMux), 0);
  }

  // Opens with one video track with no table memory and a "meta" private
  // table with a tiny cache, so that entries soon go to spill files.
  int32_t openNamed(const std::string& sPath) {
    m_sOut = sPath;
    m_video = {videoSource(1, "avc1")};
    MuxOpenParam p = openParam(0);
    MemCallbacks mem = memCallbacks();
    auto* pstTable = static_cast<PrivBoxTable*>(mem.pfnAlloc(sizeof(PrivBoxTable)));
    pstTable->u32Depth = 1;
    pstTable->u32CacheSize = 4;
    pstTable->pstEntries = static_cast<PrivBoxEntry*>(mem.pfnAlloc(sizeof(PrivBoxEntry)));
    pstTable->pstEntries[0].u32BoxType = fourcc("meta");
    p.u32PrivBoxTableNum = 1;
    p.pstPrivBoxTable = pstTable;
    return open(p);
  }
};

struct NameCase {
  const char* pszPath;  // below the temp dir; "@" stands for the temp dir itself
  bool bInDir;          // prefixed with the temp dir and a '/'
  const char* pszStts;
  const char* pszMeta;
};

TEST_F(SpillNameTest, OnlyThePartBeforeTheFirstMarkNamesTheSpillFiles) {
  const NameCase cases[] = {
      {"A.mp4", true, "/v_stts_1_A.mp4.tmp", "meta_A.mp4.tmp"},
      {"A.mp4!@/side/", true, "/v_stts_1_A.mp4.tmp", "meta_A.mp4.tmp"},
      {"A.mp4!", true, "/v_stts_1_A.mp4.tmp", "meta_A.mp4.tmp"},
      {"A.mp4!side/x!y/", true, "/v_stts_1_A.mp4.tmp", "meta_A.mp4.tmp"},
      {"B.mp4!side/", false, "/v_stts_1_B.mp4.tmp", "meta_B.mp4.tmp"},
      {"B.mp4", false, "/v_stts_1.tmp", "meta.tmp"},
  };
  const std::string sCwd = std::filesystem::current_path();
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.pszPath);
    std::string sPath = c.pszPath;
    if (const size_t at = sPath.find('@'); at != std::string::npos) sPath.replace(at, 1, m_dir.path());
    if (c.bInDir) sPath = m_dir.path() + "/" + sPath;
    destroy();
    MuxCreateParam p = createParam();
    p.stFileCb.pfnOpen = openCut;
    ASSERT_EQ(MP4MUX(MP4MUXOP_CREATE_INSTANCE, nullptr, &p, &m_hMux), 0);
    std::filesystem::current_path(m_dir.path());
    const int32_t s32Res = openNamed(sPath);
    std::filesystem::current_path(sCwd);
    ASSERT_EQ(s32Res, 0) << errorText();
    const MuxTrack* t = track(MUX_STREAM_VIDEO, 1);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->pstStts->szPath, c.pszStts);
    EXPECT_STREQ(inst()->ppstPrivBoxTableList[0]->szPath, c.pszMeta);
  }
}

TEST_F(SpillNameTest, TwoProtectedRecordingsSpillIntoFilesOfTheirOwn) {
  ASSERT_TRUE(std::filesystem::create_directory(m_dir.file("side")));
  const std::string sSide = "!" + m_dir.file("side/");
  ASSERT_EQ(openNamed(m_dir.file("A.mp4") + sSide), 0) << errorText();
  MP4MUX_HANDLE hFirst = m_hMux;
  MuxCreateParam p = createParam();
  p.stFileCb.pfnOpen = openCut;
  ASSERT_EQ(MP4MUX(MP4MUXOP_CREATE_INSTANCE, nullptr, &p, &m_hMux), 0);
  ASSERT_EQ(openNamed(m_dir.file("B.mp4") + sSide), 0) << errorText();
  MP4MUX_HANDLE hSecond = m_hMux;

  // Interleaved writes: with shared names the second recording's spill
  // files would take over the first one's.
  const Bytes frame = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};
  for (uint32_t i = 0; i < 10; ++i) {
    for (MP4MUX_HANDLE h : {hFirst, hSecond}) {
      m_hMux = h;
      ASSERT_EQ(putVideo(frame, i * 33, i % 5 == 0), 0) << errorText();
    }
  }
  m_hMux = hFirst;
  const SampleTable* pstFirst = track(MUX_STREAM_VIDEO, 1)->pstStsz;
  m_hMux = hSecond;
  const SampleTable* pstSecond = track(MUX_STREAM_VIDEO, 1)->pstStsz;
  EXPECT_STRNE(pstFirst->szPath, pstSecond->szPath);
  EXPECT_TRUE(fileExists(hostPath(pstFirst->szPath)));
  EXPECT_TRUE(fileExists(hostPath(pstSecond->szPath)));
  EXPECT_EQ(be32Words(tableBytes(pstFirst)).size(), 10u);
  EXPECT_EQ(be32Words(tableBytes(pstSecond)).size(), 10u);

  m_hMux = hFirst;
  destroy();
  m_hMux = hSecond;
  destroy();
  EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"A.mp4", "B.mp4", "side"})) << "spill files removed";
}

}  // namespace
}  // namespace mp4mux_test
