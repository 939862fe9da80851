// A window over an input that is read front to back. The bytes are read
// into a buffer of the reader's own, so what stays resident is the window
// and not the pages of a mapping of the whole input (the kernel may map a
// large page-cache folio whole on a fault, far ahead of the reader).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "es/byte_source.h"
#include "es/es_types.h"

namespace mp4rec {

class InputWindow {
 public:
  static constexpr uint64_t kReadSize = 128 * 1024;
  // For inputs consumed in small pieces (audio): less held, same speed.
  static constexpr uint64_t kSmallReadSize = 64 * 1024;
  // The most held at once: an access unit or a WAV chunk header run must
  // fit in it.
  static constexpr uint64_t kMaxHeld = 64 * 1024 * 1024;

  // The source must outlive the window. A source that lies in memory as a
  // whole is used in place, without copies.
  explicit InputWindow(const ByteSource& source, uint64_t readSize = kReadSize, uint64_t maxHeld = kMaxHeld);
  // A window over bytes in memory; it keeps its own source.
  explicit InputWindow(Bytes data);

  InputWindow(const InputWindow&) = delete;
  InputWindow& operator=(const InputWindow&) = delete;

  // Size of the whole input.
  uint64_t size() const { return size_; }
  // Makes [from, to) readable (to is cut at size()), reading ahead in
  // steps of the read size; bytes before from may be dropped, and a
  // window never moves back. False when a read fails, when from lies
  // before what is held, or when the range is longer than the most held;
  // problem() then says which.
  bool hold(uint64_t from, uint64_t to);
  // What is held: [begin(), end()).
  uint64_t begin() const { return begin_; }
  uint64_t end() const { return end_; }
  // Bytes [from, from + length) of what is held; valid until the next
  // hold(). The range must lie inside [begin(), end()).
  Bytes bytes(uint64_t from, uint64_t length) const { return {at(from), length}; }
  // The bytes held from from on.
  Bytes from(uint64_t from) const { return {at(from), end_ - from}; }
  // Keeps the buffer that holds what is held now alive: bytes taken from
  // it stay valid as long as the owner is kept, whatever the window does
  // next (it never moves bytes inside a buffer it has handed out, it
  // moves on to a fresh one). Empty for inputs in memory.
  std::shared_ptr<const void> owner() const { return buffer_; }
  uint8_t operator[](uint64_t offset) const { return *at(offset); }
  const char* problem() const { return problem_; }

 private:
  const uint8_t* at(uint64_t offset) const { return data_ + (offset - begin_); }
  // Room for [from, to) with what is held of it kept in place or moved
  // to the front.
  void makeRoom(uint64_t from, uint64_t to);

  // Buffers come back here when their last owner lets go, so that a
  // window that moves on does not allocate (and fault in) a new one.
  class Pool;
  using Buffer = std::vector<uint8_t>;

  std::unique_ptr<MemorySource> own_;
  std::shared_ptr<Pool> pool_;
  const ByteSource& source_;
  uint64_t size_;
  uint64_t readSize_;
  uint64_t maxHeld_;
  std::shared_ptr<Buffer> buffer_;
  const uint8_t* data_ = nullptr;  // where byte begin_ lies
  uint64_t begin_ = 0;
  uint64_t end_ = 0;
  const char* problem_ = nullptr;
};

}  // namespace mp4rec
