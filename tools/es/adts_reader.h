// Reads AAC frames out of an ADTS stream, headers stripped.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "es/byte_source.h"
#include "es/es_types.h"
#include "es/input_window.h"

namespace mp4rec {

struct AdtsHeader {
  uint32_t headerSize = 0;   // 7, or 9 with the CRC
  uint32_t frameLength = 0;  // header included
  uint32_t objectType = 0;   // MPEG-4 audio object type (profile + 1)
  uint32_t samplingIndex = 0;
  uint32_t sampleRate = 0;
  uint32_t channelConfig = 0;
  uint32_t channels = 0;
};

// Parses the header at the start of bytes; nullptr on success, else why not.
const char* parseAdtsHeader(Bytes bytes, AdtsHeader& header);

struct AacFrame {
  uint64_t headerOffset = 0;  // where its ADTS header starts
  uint64_t offset = 0;        // raw frame, after the header
  Bytes data;
};

class AdtsReader {
 public:
  static constexpr uint32_t kSamplesPerFrame = 1024;

  explicit AdtsReader(Bytes data);
  // Reads the source front to back through a window of its own; the
  // source must outlive the reader.
  explicit AdtsReader(const ByteSource& source, uint64_t readSize = InputWindow::kSmallReadSize);

  // The next frame, or nothing at the end or at the first problem (then
  // error() is set). Its data is valid until the next call.
  std::optional<AacFrame> next();

  // Parameters of the first frame; every later frame must match them.
  const AdtsHeader& config() const { return first_; }
  const std::optional<EsError>& error() const { return error_; }

 private:
  void fail(uint64_t offset, std::string message);
  void checkStart();
  // Holds [pos_, pos_ + length) as far as the input goes; false (with the
  // error set) when it cannot be read.
  bool hold(uint64_t length);

  std::unique_ptr<InputWindow> window_;
  uint64_t pos_ = 0;
  bool done_ = false;
  AdtsHeader first_;
  std::optional<EsError> error_;
};

}  // namespace mp4rec
