// Read-only memory mapping of a whole input file.
#pragma once

#include <cstdint>
#include <string>

#include "es/es_types.h"

namespace mp4rec {

class MappedFile {
 public:
  MappedFile() = default;
  // Maps the file; on failure ok() is false and error() tells why.
  explicit MappedFile(const std::string& path);
  ~MappedFile();
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  Bytes data() const { return {base_, size_}; }
  uint64_t size() const { return size_; }

  // Drops the resident pages that lie wholly before offset. The mapping
  // stays valid: a later read of those bytes faults them in again.
  void releaseBefore(uint64_t offset);

 private:
  void unmap();

  const uint8_t* base_ = nullptr;
  uint64_t size_ = 0;
  uint64_t released_ = 0;
  std::string error_;
};

}  // namespace mp4rec
