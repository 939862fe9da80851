/*
 * Turns lines of milliseconds, a tab and text into MetaLine values, in two ways that share
 * parseLine. parseMetaFile takes the whole text and sorts the result by time, while MetaReader
 * pulls from a source and keeps the order of the input. In the reader, fill() tops up pending_
 * until next() can cut a line off its front. The first error is final, since next() does nothing
 * once error_ is set.
 */
#include "mp4rec/meta_file.h"

#include <algorithm>
#include <charconv>

namespace mp4rec {

namespace {

// Far beyond any recording, and small enough that media-time sums stay exact.
constexpr int64_t kMaxMetaMs = int64_t{1} << 40;
constexpr size_t kReadSize = 64 * 1024;

// One line without its end; an empty line gives nothing and no error.
std::string parseLine(std::string_view line, size_t lineNo, std::optional<MetaLine>& entry) {
  entry.reset();
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return {};
  const size_t tab = line.find('\t');
  const std::string where = "line " + std::to_string(lineNo) + ": ";
  if (tab == std::string_view::npos) return where + "expected MILLISECONDS<TAB>TEXT";
  const std::string_view number = line.substr(0, tab);
  MetaLine parsed;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), parsed.ms);
  // from_chars stops at the first character that is no digit, so "12x" is caught by end falling
  // short. It takes a minus sign, hence the test for negative times.
  if (number.empty() || ec != std::errc() || end != number.data() + number.size() || parsed.ms < 0 ||
      parsed.ms > kMaxMetaMs)
    return where + "the time must be a whole number of milliseconds, not \"" + std::string(number) + "\"";
  parsed.text = line.substr(tab + 1);
  entry = std::move(parsed);
  return {};
}

}  // namespace

std::string parseMetaFile(std::string_view text, std::vector<MetaLine>& lines) {
  lines.clear();
  size_t lineNo = 0;
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    const std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    std::optional<MetaLine> entry;
    if (std::string error = parseLine(line, ++lineNo, entry); !error.empty()) return error;
    if (entry) lines.push_back(std::move(*entry));
  }
  std::stable_sort(lines.begin(), lines.end(), [](const MetaLine& a, const MetaLine& b) { return a.ms < b.ms; });
  return {};
}

bool MetaReader::fill() {
  // A line that is too long is not read on: next() refuses it.
  while (pending_.find('\n') == std::string::npos && !ended_ && pending_.size() <= kMaxLineLength) {
    // Whatever has arrived: a FIFO of live telemetry sends a line at a time.
    const size_t had = pending_.size();
    // The string grows first to give readSome room, then shrinks to what came.
    pending_.resize(had + kReadSize);
    const int64_t got = source_->readSome(offset_, reinterpret_cast<uint8_t*>(pending_.data() + had), kReadSize, 1);
    if (got < 0) {
      error_ = "a read failed after byte " + std::to_string(offset_);
      return false;
    }
    pending_.resize(had + static_cast<size_t>(got));
    offset_ += static_cast<uint64_t>(got);
    ended_ = got == 0;
  }
  return true;
}

std::optional<MetaLine> MetaReader::next() {
  while (error_.empty()) {
    if (!fill()) return std::nullopt;
    if (pending_.empty()) return std::nullopt;
    // A last line without a newline ends where pending_ does.
    const size_t eol = std::min(pending_.find('\n'), pending_.size());
    if (eol > kMaxLineLength) {
      error_ = "line " + std::to_string(lineNo_ + 1) + ": longer than " + std::to_string(kMaxLineLength) + " bytes";
      return std::nullopt;
    }
    std::optional<MetaLine> entry;
    error_ = parseLine(std::string_view(pending_).substr(0, eol), ++lineNo_, entry);
    // Takes the newline along with the line. The entry has its own copy of the text, so erasing
    // does not touch it.
    pending_.erase(0, std::min(eol + 1, pending_.size()));
    if (entry && error_.empty()) return entry;
  }
  return std::nullopt;
}

}  // namespace mp4rec
