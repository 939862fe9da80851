// Reads of an input, from memory, from a file or from a stream (a pipe, a
// FIFO, standard input), into buffers of the reader's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "es/es_types.h"

namespace mp4rec {

class ByteSource {
 public:
  // The size of a stream, until its end has been read.
  static constexpr uint64_t kUnknownSize = UINT64_MAX;

  virtual ~ByteSource() = default;
  virtual uint64_t size() const = 0;
  // Copies [offset, offset + length) to out; false when that cannot be
  // read. Safe to call from several threads at once.
  virtual bool read(uint64_t offset, uint8_t* out, size_t length) const = 0;
  // Copies at least minimum and at most length bytes from offset to out,
  // fewer only where the input ends: the count, or -1 when a read fails.
  // A stream is read front to back: offset is where the last read ended.
  virtual int64_t readSome(uint64_t offset, uint8_t* out, size_t length, size_t minimum) const;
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
inline uint8_t* readPlace(uint8_t* buffer, uint64_t offset) {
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

// An input read once, front to back, from a file descriptor: a pipe, a FIFO,
// a character device or standard input. Its first bytes stay at hand so
// that the kind of the input can be told before a reader starts at byte 0.
class StreamSource final : public ByteSource {
 public:
  static constexpr size_t kHeadSize = 1 << 20;

  // Takes fd; closes it unless it is standard input.
  explicit StreamSource(int fd);
  ~StreamSource() override;
  StreamSource(const StreamSource&) = delete;
  StreamSource& operator=(const StreamSource&) = delete;

  uint64_t size() const override;
  // Only the head, or the bytes right after the last read.
  bool read(uint64_t offset, uint8_t* out, size_t length) const override;
  int64_t readSome(uint64_t offset, uint8_t* out, size_t length, size_t minimum) const override;

 private:
  // Reads from the descriptor until minimum bytes or the end; -1 on a
  // failed read.
  int64_t pull(uint8_t* out, size_t length, size_t minimum) const;

  int fd_;
  mutable std::mutex mutex_;
  mutable std::vector<uint8_t> head_;  // bytes [0, head_.size()), kept
  mutable uint64_t position_ = 0;      // bytes taken from the descriptor
  mutable bool ended_ = false;
};

// The input at path ("-" for standard input): a FileSource for a regular
// file, a StreamSource for anything else that can be read. Empty, with
// error set, when it cannot be opened.
std::unique_ptr<ByteSource> openSource(const std::string& path, std::string& error);

}  // namespace mp4rec
