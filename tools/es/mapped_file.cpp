/*
 * Maps a regular file read-only in the constructor and keeps any failure as text in error_, which
 * is what ok() tests. The descriptor is closed before the constructor ends, since a mapping
 * outlives it. base_ and size_ are set together once the mapping has succeeded, so an empty file
 * leaves both at zero and still counts as ok. Moving passes the region on and zeroes the source,
 * so a single object unmaps it.
 */
#include "es/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace mp4rec {

MappedFile::MappedFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error_ = "cannot open: " + std::string(std::strerror(errno));
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error_ = "cannot stat: " + std::string(std::strerror(errno));
  } else if (!S_ISREG(st.st_mode)) {
    error_ = "not a regular file";
  } else if (st.st_size > 0) {
    void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
      error_ = "cannot map: " + std::string(std::strerror(errno));
    } else {
      base_ = static_cast<const uint8_t*>(p);
      size_ = static_cast<uint64_t>(st.st_size);
      // The readers walk the file front to back once.
      ::madvise(p, size_, MADV_SEQUENTIAL);
      // A fault may otherwise map a whole large page-cache folio (up
      // to 2 MiB) ahead of the reader, all of it counted as resident.
      ::madvise(p, size_, MADV_NOHUGEPAGE);
    }
  }
  ::close(fd);
}

MappedFile::~MappedFile() { unmap(); }

MappedFile::MappedFile(MappedFile&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      released_(std::exchange(other.released_, 0)),
      error_(std::move(other.error_)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    // Unmaps the region held so far before its address is overwritten; the check above keeps a
    // self-move from unmapping its own data.
    unmap();
    base_ = std::exchange(other.base_, nullptr);
    size_ = std::exchange(other.size_, 0);
    released_ = std::exchange(other.released_, 0);
    error_ = std::move(other.error_);
  }
  return *this;
}

void MappedFile::unmap() {
  if (base_ != nullptr) ::munmap(const_cast<uint8_t*>(base_), size_);
  base_ = nullptr;
  size_ = 0;
  released_ = 0;
}

void MappedFile::releaseBefore(uint64_t offset) {
  if (base_ == nullptr) return;
  if (offset > size_) offset = size_;
  const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  // Rounds down to a page boundary, as madvise needs an aligned start and the next call begins at
  // released_. With 4096-byte pages, offset 10000 gives 8192.
  const uint64_t end = offset / page * page;
  if (end <= released_) return;
  ::madvise(const_cast<uint8_t*>(base_) + released_, end - released_, MADV_DONTNEED);
  released_ = end;
}

}  // namespace mp4rec
