/*
 * Serves input bytes by offset from memory, from a regular file or from a descriptor that can be
 * read only once. Memory and files allow reads at any offset and share the default readSome(). A
 * stream keeps its first bytes in head_ and beyond them accepts only the offset where the last
 * read stopped; its state changes under mutex_. openSource() picks between the file and the stream
 * by the type of the opened path.
 */
#include "es/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace mp4rec {

// Ignores the minimum, since it reads all it can at once: at offset 90 of 100 bytes, a length of
// 64 gives 10. At the very end the count is 0, past it -1.
int64_t ByteSource::readSome(uint64_t offset, uint8_t* out, size_t length, size_t) const {
  const uint64_t total = size();
  if (offset > total) return -1;
  const size_t count = static_cast<size_t>(std::min<uint64_t>(length, total - offset));
  return read(offset, out, count) ? static_cast<int64_t>(count) : -1;
}

bool MemorySource::read(uint64_t offset, uint8_t* out, size_t length) const {
  // Compares by subtraction because offset + length could overflow.
  if (offset > data_.size() || length > data_.size() - offset) return false;
  if (length != 0) std::memcpy(out, data_.data() + offset, length);
  return true;
}

FileSource::FileSource(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    error_ = "cannot open: " + std::string(std::strerror(errno));
    return;
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0)
    error_ = "cannot stat: " + std::string(std::strerror(errno));
  else if (!S_ISREG(st.st_mode))
    error_ = "not a regular file";
  else
    size_ = static_cast<uint64_t>(st.st_size);
  // With the descriptor gone, read() returns false for any request.
  if (!error_.empty()) close();
}

FileSource::~FileSource() { close(); }

FileSource::FileSource(FileSource&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)), error_(std::move(other.error_)) {}

FileSource& FileSource::operator=(FileSource&& other) noexcept {
  // Without this check, assigning an object to itself would close its own descriptor.
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
    error_ = std::move(other.error_);
  }
  return *this;
}

void FileSource::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool FileSource::read(uint64_t offset, uint8_t* out, size_t length) const {
  if (fd_ < 0 || offset > size_ || length > size_ - offset) return false;
  while (length != 0) {
    // pread takes the offset as an argument and leaves the file position alone, so threads can
    // share the descriptor. It may return less than asked, hence the loop.
    const ssize_t got = ::pread(fd_, out, length, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    // A file that shrank under us ends the read as well.
    if (got <= 0) return false;
    out += got;
    offset += static_cast<uint64_t>(got);
    length -= static_cast<size_t>(got);
  }
  return true;
}

StreamSource::StreamSource(int fd) : fd_(fd) {}

StreamSource::~StreamSource() {
  if (fd_ > STDIN_FILENO) ::close(fd_);
}

uint64_t StreamSource::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ended_ ? position_ : kUnknownSize;
}

// The caller holds mutex_. Each read asks for all the space left, but the loop stops once minimum
// is reached; even a minimum of 0 waits for one byte or the end.
int64_t StreamSource::pull(uint8_t* out, size_t length, size_t minimum) const {
  size_t got = 0;
  while (got < length && (got < minimum || got == 0) && !ended_) {
    const ssize_t n = ::read(fd_, out + got, length - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) ended_ = true;
    got += static_cast<size_t>(n);
    position_ += static_cast<uint64_t>(n);
  }
  return static_cast<int64_t>(got);
}

int64_t StreamSource::readSome(uint64_t offset, uint8_t* out, size_t length, size_t minimum) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The head is filled on the first read, whatever its size.
  if (position_ == 0 && !ended_) {
    head_.resize(kHeadSize);
    // Blocks until the head is full or the stream ends, so the first bytes can be read again later
    // at any offset.
    const int64_t got = pull(head_.data(), head_.size(), head_.size());
    if (got < 0) return -1;
    head_.resize(static_cast<size_t>(got));
  }
  size_t copied = 0;
  if (offset < head_.size()) {
    copied = static_cast<size_t>(std::min<uint64_t>(length, head_.size() - offset));
    std::memcpy(out, head_.data() + offset, copied);
    offset += copied;
  }
  // Done when the head covered the whole request or at least the minimum, or when nothing follows.
  // Otherwise the rest comes from the descriptor.
  if (copied == length || (copied >= minimum && copied != 0) || (ended_ && offset >= position_))
    return static_cast<int64_t>(copied);
  // Past the head a stream can neither skip ahead nor go back.
  if (offset != position_) return -1;
  // If the head gave 6 of 100 bytes and the minimum is 10, this asks for up to 94 and at least 4.
  const int64_t more = pull(out + copied, length - copied, minimum > copied ? minimum - copied : 1);
  return more < 0 ? -1 : static_cast<int64_t>(copied) + more;
}

bool StreamSource::read(uint64_t offset, uint8_t* out, size_t length) const {
  return readSome(offset, out, length, length) == static_cast<int64_t>(length);
}

std::unique_ptr<ByteSource> openSource(const std::string& path, std::string& error) {
  if (path == "-") return std::make_unique<StreamSource>(STDIN_FILENO);
  // A FIFO's open waits for its writer, as any reader of one does.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open: " + std::string(std::strerror(errno));
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = "cannot stat: " + std::string(std::strerror(errno));
    ::close(fd);
    return nullptr;
  }
  if (S_ISDIR(st.st_mode)) {
    error = "is a directory";
    ::close(fd);
    return nullptr;
  }
  // The stream takes over the open descriptor, as a second open of a FIFO could wait for another
  // writer. A regular file is reopened by FileSource.
  if (!S_ISREG(st.st_mode)) return std::make_unique<StreamSource>(fd);
  ::close(fd);
  auto file = std::make_unique<FileSource>(path);
  if (!file->ok()) {
    error = file->error();
    return nullptr;
  }
  return file;
}

}  // namespace mp4rec
