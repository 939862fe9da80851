// Reads 16-bit PCM out of a RIFF WAVE file in 20 ms buffers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "es/byte_source.h"
#include "es/es_types.h"
#include "es/input_window.h"

namespace mp4rec {

struct PcmFormat {
  uint32_t sampleRate = 0;
  uint32_t channels = 0;
  uint32_t bitsPerSample = 0;
  uint32_t blockAlign = 0;  // bytes of one sample frame (all channels)
};

struct PcmBuffer {
  uint64_t offset = 0;
  Bytes data;
  uint64_t firstSample = 0;  // index of its first sample frame in the stream
  uint32_t samples = 0;      // sample frames in it
};

class WavReader {
 public:
  static constexpr uint32_t kBuffersPerSecond = 50;  // 20 ms each

  // Parses the header; a bad header leaves error() set and no buffers.
  explicit WavReader(Bytes data);
  // Reads the source front to back through a window of its own; the
  // source must outlive the reader.
  explicit WavReader(const ByteSource& source, uint64_t readSize = InputWindow::kSmallReadSize);

  // The next buffer, or nothing after the last (or where the input could
  // not be read: then error() is set). Buffer i holds sample frames
  // [i * rate / 50, (i + 1) * rate / 50), so rates that are no multiple
  // of 50 still keep exact time; the last one may be shorter. Its data is
  // valid until the next call.
  std::optional<PcmBuffer> next();

  const PcmFormat& format() const { return format_; }
  uint64_t dataOffset() const { return dataOffset_; }
  uint64_t totalSamples() const { return totalSamples_; }
  const std::optional<EsError>& error() const { return error_; }
  // Something tolerated, such as a data chunk that claims more than the
  // file holds (then the buffers cover what the file holds).
  const std::optional<EsError>& warning() const { return warning_; }

 private:
  void parse();
  bool parseFormat(uint64_t body, uint32_t size);
  void fail(uint64_t offset, std::string message);
  // Holds [from, from + length); false (with the error set) when it
  // cannot be read.
  bool hold(uint64_t from, uint64_t length);

  std::unique_ptr<InputWindow> window_;
  PcmFormat format_;
  bool haveFormat_ = false;
  uint64_t dataOffset_ = 0;
  uint64_t totalSamples_ = 0;
  uint64_t index_ = 0;
  std::optional<EsError> error_;
  std::optional<EsError> warning_;
};

}  // namespace mp4rec
