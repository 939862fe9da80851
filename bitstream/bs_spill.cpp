/*
 * Keeps a table from owner address to that owner's temporary directory and the names created in
 * it. SpillOwnerScope sets the calling thread's owner, and create, remove and locate look up that
 * owner's entry under g_mutex. A create makes the directory when the owner has none, and the entry
 * goes once its last name is removed.
 */
#include "bitstream/bs_spill.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace {

constexpr const char* kDefaultRoot = "/tmp";
// mkdtemp requires the six trailing X characters and replaces them with a unique suffix.
constexpr const char* kDirTemplate = "/mp4mux-XXXXXX";
constexpr const char* kSpillMark = "tmp";
constexpr size_t kMinSpillName = 4;
constexpr mode_t kSpillPermissions = 0600;

// Kept per thread, so it needs no lock. Null is a valid key too, the one used outside any scope.
thread_local const void* t_pvOwner = nullptr;

// One recording's directory and the spill files it holds.
struct SpillDir {
  std::string sPath;
  // Names without a directory part; the directory lives as long as this set has members.
  std::set<std::string> names;
};

std::mutex g_mutex;
std::map<const void*, SpillDir> g_dirs;

// The file name inside the directory; nullptr when the name could leave it.
const char* leafOf(const char* pszName) {
  while (*pszName == '/') ++pszName;
  // "/a.tmp" gives "a.tmp", while "x/a.tmp", "/" and "" give nullptr.
  if (*pszName == '\0' || std::strchr(pszName, '/') != nullptr) return nullptr;
  if (std::strcmp(pszName, ".") == 0 || std::strcmp(pszName, "..") == 0) return nullptr;
  return pszName;
}

std::string spillRoot() {
  const char* pszRoot = ::getenv("TMPDIR");
  return pszRoot != nullptr && pszRoot[0] != '\0' ? pszRoot : kDefaultRoot;
}

// The owner's directory, made on its first spill file; nullptr with errno.
SpillDir* dirOf(const void* pvOwner) {
  auto it = g_dirs.find(pvOwner);
  if (it != g_dirs.end()) return &it->second;
  std::string sTemplate = spillRoot() + kDirTemplate;
  if (sTemplate.size() >= kSpillPathSize) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  // mkdtemp writes the final name into sTemplate itself. The table entry is added after it
  // succeeds, so a failure leaves no entry behind.
  if (::mkdtemp(sTemplate.data()) == nullptr) return nullptr;
  SpillDir& stDir = g_dirs[pvOwner];
  stDir.sPath = sTemplate;
  return &stDir;
}

// The caller must hold g_mutex and must not use pstDir afterwards, since the entry may be gone.
void dropIfEmpty(const void* pvOwner, SpillDir* pstDir) {
  if (!pstDir->names.empty()) return;
  ::rmdir(pstDir->sPath.c_str());
  g_dirs.erase(pvOwner);
}

bool join(const std::string& sDir, const char* pszLeaf, char (&aszPath)[kSpillPathSize]) {
  // The length leaves out the terminator, so 1023 is the longest path that fits. An 18-character
  // directory and "a.tmp" make 18 + 1 + 5 = 24.
  const size_t len = sDir.size() + 1 + std::strlen(pszLeaf);
  if (len >= kSpillPathSize) return false;
  std::memcpy(aszPath, sDir.data(), sDir.size());
  aszPath[sDir.size()] = '/';
  std::strcpy(aszPath + sDir.size() + 1, pszLeaf);
  return true;
}

}  // namespace

// The former owner is remembered so that nested scopes unwind in order.
SpillOwnerScope::SpillOwnerScope(const void* pvOwner) : m_pvPrevious(t_pvOwner) { t_pvOwner = pvOwner; }

SpillOwnerScope::~SpillOwnerScope() { t_pvOwner = m_pvPrevious; }

bool mp4mux_spill_is_name(const char* pszName) {
  if (pszName == nullptr) return false;
  const size_t len = std::strlen(pszName);
  // The length test comes first and keeps the tail pointer inside the string: "A.TMP" is compared
  // from offset 2, while "tmp" alone is too short.
  return len >= kMinSpillName && strcasecmp(pszName + len - std::strlen(kSpillMark), kSpillMark) == 0;
}

int mp4mux_spill_create(const char* pszName, int s32ExtraFlags) {
  const char* pszLeaf = pszName != nullptr ? leafOf(pszName) : nullptr;
  if (pszLeaf == nullptr) {
    errno = EINVAL;
    return -1;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  SpillDir* pstDir = dirOf(t_pvOwner);
  if (pstDir == nullptr) return -1;
  char aszPath[kSpillPathSize];
  int fd = -1;
  if (!join(pstDir->sPath, pszLeaf, aszPath)) {
    errno = ENAMETOOLONG;
  } else {
    fd = ::open(aszPath, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | s32ExtraFlags, kSpillPermissions);
  }
  if (fd >= 0) {
    // Recorded after the open succeeded, so the set lists files this table really created.
    pstDir->names.insert(pszLeaf);
    return fd;
  }
  // rmdir may overwrite errno, so the cause of the failed open is saved around it. The directory
  // goes too if it holds no other spill file.
  const int s32Errno = errno;
  dropIfEmpty(t_pvOwner, pstDir);
  errno = s32Errno;
  return -1;
}

FILE* mp4mux_spill_fopen(const char* pszName, const char* pszMode) {
  if (pszMode == nullptr) return nullptr;
  const int fd = mp4mux_spill_create(pszName, 0);
  if (fd < 0) return nullptr;
  // On success the stream owns the descriptor, and fclose closes it.
  FILE* pstFile = ::fdopen(fd, pszMode);
  if (pstFile == nullptr) {
    ::close(fd);
    mp4mux_spill_remove(pszName);
  }
  return pstFile;
}

int32_t mp4mux_spill_remove(const char* pszName) {
  const char* pszLeaf = pszName != nullptr ? leafOf(pszName) : nullptr;
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_dirs.find(t_pvOwner);
  if (pszLeaf == nullptr || it == g_dirs.end() || it->second.names.count(pszLeaf) == 0) {
    errno = ENOENT;
    return -1;
  }
  SpillDir* pstDir = &it->second;
  char aszPath[kSpillPathSize];
  const int32_t s32Res = join(pstDir->sPath, pszLeaf, aszPath) ? ::unlink(aszPath) : -1;
  const int s32Errno = errno;
  // The name is forgotten whatever unlink returned, so a second remove of it reports ENOENT.
  pstDir->names.erase(pszLeaf);
  dropIfEmpty(t_pvOwner, pstDir);
  errno = s32Errno;
  return s32Res;
}

bool mp4mux_spill_locate(const char* pszName, char (&aszPath)[kSpillPathSize]) {
  const char* pszLeaf = pszName != nullptr ? leafOf(pszName) : nullptr;
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_dirs.find(t_pvOwner);
  if (pszLeaf == nullptr || it == g_dirs.end() || it->second.names.count(pszLeaf) == 0) return false;
  return join(it->second.sPath, pszLeaf, aszPath);
}

int32_t mp4mux_storage_remove(const char* pszName) {
  if (pszName == nullptr) return -1;
  // "out.tmp" is looked up in the table and never unlinked as a plain path; "out.mp4" is.
  if (mp4mux_spill_is_name(pszName)) return mp4mux_spill_remove(pszName);
  // Removing a cut-short path could delete some other file.
  if (std::strlen(pszName) >= kSpillPathSize) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return ::unlink(pszName);
}
