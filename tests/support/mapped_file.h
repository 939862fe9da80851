// A file mapped read-only for the scope, for checks of recordings too large
// to read into memory (the parts not touched are never read). Header-only.
#ifndef MP4MUX_TESTS_SUPPORT_MAPPED_FILE_H
#define MP4MUX_TESTS_SUPPORT_MAPPED_FILE_H

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <span>
#include <string>

namespace mp4mux_test {

class MappedFile {
 public:
  explicit MappedFile(const std::string& sPath) {
    const int fd = ::open(sPath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size == 0) {
      if (fd >= 0) ::close(fd);
      return;
    }
    void* pv = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (pv == MAP_FAILED) return;
    m_pby = static_cast<const uint8_t*>(pv);
    m_size = static_cast<size_t>(st.st_size);
    ::madvise(pv, m_size, MADV_SEQUENTIAL);
  }
  ~MappedFile() {
    if (m_pby != nullptr) ::munmap(const_cast<uint8_t*>(m_pby), m_size);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  std::span<const uint8_t> span() const { return {m_pby, m_size}; }
  size_t size() const { return m_size; }

 private:
  const uint8_t* m_pby = nullptr;
  size_t m_size = 0;
};

}  // namespace mp4mux_test

#endif
