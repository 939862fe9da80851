// A small tmpfs of the test's own, mounted on a directory for the scope: a
// card that runs full. Mounting needs the right to (root in the usual test
// run); mounted() tells whether it was given. Header-only.
#ifndef MP4MUX_TESTS_SUPPORT_SMALL_DISK_H
#define MP4MUX_TESTS_SUPPORT_SMALL_DISK_H

#include <sys/mount.h>

#include <cstdint>
#include <string>

namespace mp4mux_test {

class SmallDisk {
 public:
  // u64Bytes is rounded up to whole pages by the filesystem.
  SmallDisk(const std::string& sDir, uint64_t u64Bytes) : m_sDir(sDir) {
    const std::string sOptions = "size=" + std::to_string(u64Bytes);
    m_bMounted = ::mount("tmpfs", m_sDir.c_str(), "tmpfs", 0, sOptions.c_str()) == 0;
  }
  ~SmallDisk() {
    if (m_bMounted) ::umount2(m_sDir.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return m_bMounted; }

 private:
  std::string m_sDir;
  bool m_bMounted = false;
};

}  // namespace mp4mux_test

#endif
