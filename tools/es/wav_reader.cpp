#include "es/wav_reader.h"

#include <cstring>

namespace mp4rec {

namespace {

// How much of a chunk before the samples a stream is read through at once.
constexpr uint64_t kStreamChunkHold = InputWindow::kMaxHeld / 2;

constexpr uint64_t kRiffHeaderSize = 12;
constexpr uint64_t kChunkHeaderSize = 8;
constexpr uint32_t kFmtMinSize = 16;
constexpr uint32_t kFmtExtensibleMinSize = 40;
constexpr uint32_t kFormatPcm = 1;
constexpr uint32_t kFormatExtensible = 0xfffe;
constexpr uint32_t kMaxChannels = 8;
// From 1 kHz up every 20 ms buffer holds at least one sample frame.
constexpr uint32_t kMinSampleRate = 1000;
constexpr uint32_t kMaxSampleRate = 384000;

uint32_t le16(const InputWindow& d, uint64_t at) { return d[at] | (uint32_t{d[at + 1]} << 8); }

uint32_t le32(const InputWindow& d, uint64_t at) { return le16(d, at) | (le16(d, at + 2) << 16); }

bool isTag(const InputWindow& d, uint64_t at, const char* tag) {
  return std::memcmp(d.bytes(at, 4).data(), tag, 4) == 0;
}

std::string tagText(const InputWindow& d, uint64_t at) {
  std::string s;
  for (uint64_t i = at; i < at + 4; ++i) s += (d[i] >= 0x20 && d[i] < 0x7f) ? static_cast<char>(d[i]) : '?';
  return s;
}

}  // namespace

WavReader::WavReader(Bytes data) : window_(std::make_unique<InputWindow>(data)) { parse(); }

WavReader::WavReader(const ByteSource& source, uint64_t readSize)
    : window_(std::make_unique<InputWindow>(source, readSize)) {
  parse();
}

bool WavReader::hold(uint64_t from, uint64_t length) {
  if (window_->hold(from, from + length)) return true;
  fail(from, window_->problem());
  return false;
}

void WavReader::fail(uint64_t offset, std::string message) {
  error_ = EsError{offset, std::move(message)};
  totalSamples_ = 0;
}

void WavReader::parse() {
  const InputWindow& data = *window_;
  if (!hold(0, kRiffHeaderSize)) return;
  // A stream's size is known once its end has been read; until then it
  // is the largest size there is, and a data chunk is taken at its word.
  const auto fileSize = [&data] { return data.size(); };
  if (fileSize() == 0) return fail(0, "empty file");
  if (fileSize() < kRiffHeaderSize) return fail(0, "truncated RIFF header");
  if (!isTag(data, 0, "RIFF") || !isTag(data, 8, "WAVE")) return fail(0, "not a RIFF WAVE file");
  // The RIFF size is not trusted: writers that stream leave it wrong.
  uint64_t pos = kRiffHeaderSize;
  while (hold(pos, kChunkHeaderSize) && fileSize() - pos >= kChunkHeaderSize) {
    const uint32_t size = le32(data, pos + 4);
    const uint64_t body = pos + kChunkHeaderSize;
    const uint64_t avail = fileSize() - body;
    if (isTag(data, pos, "data")) {
      if (!haveFormat_) return fail(pos, "data chunk before the fmt chunk");
      uint64_t bytes = size;
      if (bytes > avail) {
        warning_ = EsError{
            pos, "data chunk claims " + std::to_string(size) + " bytes, the file holds " + std::to_string(avail)};
        bytes = avail;
      }
      if (bytes % format_.blockAlign != 0 && !warning_)
        warning_ = EsError{body + bytes - bytes % format_.blockAlign, "data ends in a partial sample frame"};
      dataOffset_ = body;
      totalSamples_ = bytes / format_.blockAlign;
      return;
    }
    // A stream is read through the chunk to learn whether it ends
    // inside it.
    const std::string tag = tagText(data, pos);
    if (avail == ByteSource::kUnknownSize - body && !hold(body, std::min<uint64_t>(size, kStreamChunkHold))) return;
    if (size > fileSize() - body) return fail(pos, "chunk '" + tag + "' runs past the end of the file");
    if (tag == "fmt ") {
      if (haveFormat_) return fail(pos, "second fmt chunk");
      if (size >= kFmtMinSize && !hold(body, std::min<uint64_t>(size, kFmtExtensibleMinSize))) return;
      if (!parseFormat(body, size)) return;
    }
    // Chunks are padded to an even size; a missing pad at the very end is harmless.
    pos = body + size + (size & 1u);
    if (pos > fileSize()) pos = fileSize();
  }
  if (error_) return;
  if (pos < fileSize()) return fail(pos, "truncated chunk header");
  fail(pos, haveFormat_ ? "no data chunk" : "no fmt chunk");
}

bool WavReader::parseFormat(uint64_t body, uint32_t size) {
  if (size < kFmtMinSize) {
    fail(body - kChunkHeaderSize, "fmt chunk too short");
    return false;
  }
  const InputWindow& data = *window_;
  uint32_t tag = le16(data, body);
  if (tag == kFormatExtensible) {
    // The sub-format GUID starts with the plain format tag.
    if (size < kFmtExtensibleMinSize) {
      fail(body, "fmt chunk too short for WAVE_FORMAT_EXTENSIBLE");
      return false;
    }
    tag = le16(data, body + 24);
  }
  if (tag != kFormatPcm) {
    fail(body, "not PCM (format tag " + std::to_string(tag) + ")");
    return false;
  }
  format_.channels = le16(data, body + 2);
  format_.sampleRate = le32(data, body + 4);
  format_.blockAlign = le16(data, body + 12);
  format_.bitsPerSample = le16(data, body + 14);
  if (format_.channels == 0 || format_.channels > kMaxChannels) {
    fail(body + 2, "bad channel count " + std::to_string(format_.channels));
    return false;
  }
  if (format_.sampleRate < kMinSampleRate || format_.sampleRate > kMaxSampleRate) {
    fail(body + 4, "bad sample rate " + std::to_string(format_.sampleRate));
    return false;
  }
  if (format_.bitsPerSample != 16) {
    fail(body + 14, "only 16-bit PCM is supported, not " + std::to_string(format_.bitsPerSample) + "-bit");
    return false;
  }
  if (format_.blockAlign != format_.channels * 2) {
    fail(body + 12, "bad block align " + std::to_string(format_.blockAlign));
    return false;
  }
  haveFormat_ = true;
  return true;
}

std::optional<PcmBuffer> WavReader::next() {
  if (error_ || totalSamples_ == 0) return std::nullopt;
  const uint64_t rate = format_.sampleRate;
  const uint64_t first = index_ * rate / kBuffersPerSecond;
  if (first >= totalSamples_) return std::nullopt;
  uint64_t end = (index_ + 1) * rate / kBuffersPerSecond;
  if (end > totalSamples_) end = totalSamples_;
  ++index_;
  PcmBuffer buf;
  buf.offset = dataOffset_ + first * format_.blockAlign;
  if (!hold(buf.offset, (end - first) * format_.blockAlign)) {
    totalSamples_ = 0;
    return std::nullopt;
  }
  // A stream that ends before its data chunk does ends with whole sample
  // frames.
  if (window_->size() < buf.offset + (end - first) * format_.blockAlign) {
    const uint64_t held = window_->size() > buf.offset ? window_->size() - buf.offset : 0;
    totalSamples_ = first + held / format_.blockAlign;
    end = totalSamples_;
    if (end <= first) return std::nullopt;
  }
  const uint64_t length = (end - first) * format_.blockAlign;
  buf.data = window_->bytes(buf.offset, length);
  buf.firstSample = first;
  buf.samples = static_cast<uint32_t>(end - first);
  return buf;
}

}  // namespace mp4rec
