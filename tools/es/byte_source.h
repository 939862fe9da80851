// Random-access reads of an input, from memory or from a file, for readers
// that scan an input from several threads into buffers of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "es/es_types.h"

namespace mp4rec {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t size() const = 0;
    // Copies [offset, offset + length) to out; false when that cannot be
    // read. Safe to call from several threads at once.
    virtual bool read(uint64_t offset, uint8_t* out, size_t length) const = 0;
    // The whole input, when it lies in memory: readers then use it in place.
    virtual const uint8_t* whole() const { return nullptr; }
};

// Bytes in memory. With inPlace false they are served only through reads,
// the way a file is, so readers take them through their windows.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(Bytes data, bool inPlace = true) : data_(data), inPlace_(inPlace) {}
    uint64_t size() const override { return data_.size(); }
    bool read(uint64_t offset, uint8_t* out, size_t length) const override;
    const uint8_t* whole() const override { return inPlace_ ? data_.data() : nullptr; }

private:
    Bytes data_;
    bool inPlace_;
};

// The kernel copies a read several times faster when the buffer has the
// file offset's alignment within a cache line. A buffer kReadSlack bytes
// longer than the reads it takes has such a place for any offset.
constexpr uint64_t kReadAlign = 64;
constexpr uint64_t kReadSlack = 2 * kReadAlign;
inline uint8_t* readPlace(uint8_t* buffer, uint64_t offset)
{
    const auto address = reinterpret_cast<uintptr_t>(buffer);
    return buffer + (kReadAlign - address % kReadAlign) % kReadAlign + offset % kReadAlign;
}

// Reads with pread, so nothing of the file stays mapped or resident in the
// process once a read is done.
class FileSource final : public ByteSource {
public:
    FileSource() = default;
    // Opens the file; on failure ok() is false and error() tells why.
    explicit FileSource(const std::string& path);
    ~FileSource() override;
    FileSource(FileSource&& other) noexcept;
    FileSource& operator=(FileSource&& other) noexcept;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    uint64_t size() const override { return size_; }
    bool read(uint64_t offset, uint8_t* out, size_t length) const override;

private:
    void close();

    int fd_ = -1;
    uint64_t size_ = 0;
    std::string error_;
};

}  // namespace mp4rec
