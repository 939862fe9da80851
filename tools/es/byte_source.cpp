#include "es/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace mp4rec {

bool MemorySource::read(uint64_t offset, uint8_t* out, size_t length) const
{
    if (offset > data_.size() || length > data_.size() - offset)
        return false;
    if (length != 0)
        std::memcpy(out, data_.data() + offset, length);
    return true;
}

FileSource::FileSource(const std::string& path)
{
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
    if (!error_.empty())
        close();
}

FileSource::~FileSource() { close(); }

FileSource::FileSource(FileSource&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)), error_(std::move(other.error_))
{
}

FileSource& FileSource::operator=(FileSource&& other) noexcept
{
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        size_ = std::exchange(other.size_, 0);
        error_ = std::move(other.error_);
    }
    return *this;
}

void FileSource::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool FileSource::read(uint64_t offset, uint8_t* out, size_t length) const
{
    if (fd_ < 0 || offset > size_ || length > size_ - offset)
        return false;
    while (length != 0) {
        const ssize_t got = ::pread(fd_, out, length, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        // A file that shrank under us ends the read as well.
        if (got <= 0)
            return false;
        out += got;
        offset += static_cast<uint64_t>(got);
        length -= static_cast<size_t>(got);
    }
    return true;
}

}  // namespace mp4rec
