// Timed metadata for a recording: text lines "MILLISECONDS<TAB>TEXT".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "es/byte_source.h"

namespace mp4rec {

struct MetaLine {
  int64_t ms = 0;
  std::string text;
};

// Lines come out ordered by time (stable for equal times). Empty lines are
// skipped. Empty on success, else what is wrong and on which line.
std::string parseMetaFile(std::string_view text, std::vector<MetaLine>& lines);

// Reads the lines of a file, a pipe or a FIFO one at a time as the
// recording goes, holding one line at most: a line longer than
// kMaxLineLength is refused.
class MetaReader {
 public:
  static constexpr size_t kMaxLineLength = 64 * 1024;

  explicit MetaReader(std::unique_ptr<ByteSource> source) : source_(std::move(source)) {}

  // The next line that is not empty, in the order of the input; nothing
  // at the end or at the first problem (then error() says what and on
  // which line).
  std::optional<MetaLine> next();
  const std::string& error() const { return error_; }
  // Whether the input's end is known to come: a file, or a stream that
  // has ended.
  bool sized() const { return source_->size() != ByteSource::kUnknownSize; }

 private:
  // Reads until pending_ holds a whole line, more than the longest, or
  // the rest of the input; false when a read fails.
  bool fill();

  std::unique_ptr<ByteSource> source_;
  std::string pending_;
  uint64_t offset_ = 0;  // of the input, read so far
  size_t lineNo_ = 0;
  bool ended_ = false;
  std::string error_;
};

}  // namespace mp4rec
