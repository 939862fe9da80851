// A directory made with mkdtemp under /tmp, removed with everything in it at
// the end of the scope. Header-only, so that test programs built without the
// test support library (the sanitized reader tests) can use it as well.
#ifndef MP4MUX_TESTS_SUPPORT_TEMP_DIR_H
#define MP4MUX_TESTS_SUPPORT_TEMP_DIR_H

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace mp4mux_test {

class TempDir {
 public:
  TempDir() {
    char szTemplate[] = "/tmp/mp4mux_test_XXXXXX";
    if (mkdtemp(szTemplate) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_sPath = szTemplate;
  }
  ~TempDir() {
    keepOutputs();
    std::error_code ec;
    std::filesystem::remove_all(m_sPath, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return m_sPath; }
  std::string file(const std::string& sName) const { return m_sPath + "/" + sName; }
  // The directory's name below /tmp, for callers that take paths relative to it.
  std::string name() const { return std::filesystem::path(m_sPath).filename().string(); }
  // Names of the entries in the directory, sorted.
  std::vector<std::string> entries() const { return entriesOf(m_sPath); }
  static std::vector<std::string> entriesOf(const std::string& sDir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(sDir)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  // With MP4MUX_KEEP_OUTPUTS naming a directory, what the test left here is
  // copied to DIR/<test>/<n>/ before removal, so that the recordings of two
  // builds can be compared file by file (scripts/golden). The test is named
  // by the filter ctest runs it with, the same from one build to the next.
  void keepOutputs() const {
    const char* pszKeep = getenv("MP4MUX_KEEP_OUTPUTS");
    if (pszKeep == nullptr || *pszKeep == '\0') return;
    static int s32Count = 0;
    const std::filesystem::path target =
        std::filesystem::path(pszKeep) / runningTestName() / std::to_string(s32Count++);
    std::error_code ec;
    std::filesystem::create_directories(target, ec);
    std::filesystem::copy(m_sPath, target,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::skip_symlinks, ec);
  }
  static std::string runningTestName() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string sFilter = "--gtest_filter=";
    for (size_t pos = 0; pos < cmdline.size(); pos = cmdline.find('\0', pos) + 1) {
      const std::string arg = cmdline.c_str() + pos;
      if (arg.rfind(sFilter, 0) == 0) return arg.substr(sFilter.size());
      if (cmdline.find('\0', pos) == std::string::npos) break;
    }
    return "unnamed";
  }

  std::string m_sPath;
};

// Points TMPDIR, where the storage sets make their spill directories, at
// another directory until the end of the scope.
class TmpdirGuard {
 public:
  explicit TmpdirGuard(const std::string& sDir) {
    const char* pszOld = getenv("TMPDIR");
    m_bHad = pszOld != nullptr;
    if (m_bHad) m_sOld = pszOld;
    setenv("TMPDIR", sDir.c_str(), 1);
  }
  ~TmpdirGuard() {
    if (m_bHad) {
      setenv("TMPDIR", m_sOld.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  TmpdirGuard(const TmpdirGuard&) = delete;
  TmpdirGuard& operator=(const TmpdirGuard&) = delete;

 private:
  bool m_bHad = false;
  std::string m_sOld;
};

}  // namespace mp4mux_test

#endif
