// The inputs of a recording, read once as the recording goes: the video
// split into access units, the audio into buffers, each with its media
// time, one unit of each ahead. Files, pipes, FIFOs and standard input are
// read front to back through windows of a few hundred KiB, so memory does
// not grow with the length of the inputs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "es/adts_reader.h"
#include "es/annexb_splitter.h"
#include "es/byte_source.h"
#include "es/es_detect.h"
#include "es/split_ahead.h"
#include "es/wav_reader.h"
#include "mp4rec/rec_plan.h"

namespace mp4rec {

struct VideoInput {
  std::string path;
  std::unique_ptr<ByteSource> file;
  VideoCodec codec = VideoCodec::h264;
  std::optional<AnnexBSplitter> splitter;
  // Splits ahead once startAhead() is called.
  std::optional<SplitAhead> ahead;
  std::optional<AccessUnit> unit;  // the next one to feed
  uint64_t index = 0;              // of unit in the stream, from its first picture
  std::vector<uint8_t> config;     // parameter sets in force at the first sync unit, with start codes
  uint32_t width = 0;
  uint32_t height = 0;
  size_t skipped = 0;  // pictures before the first sync picture

  // Moves to the next unit; false at the end of the stream or where it
  // stops being readable (then error() says where).
  bool advance();
  // The unit after unit, read ahead; nullptr when there is none.
  const AccessUnit* following();
  // Moves the splitting to a thread of its own, ahead of the reader.
  void startAhead();
  std::optional<AccessUnit> after;  // read ahead by following()
  bool afterRead = false;
  // Stops the splitting ahead: no unit comes after it.
  const std::optional<EsError>& error() {
    if (ahead) ahead->stop();
    return splitter->error();
  }
};

struct AudioInput {
  std::string path;
  std::unique_ptr<ByteSource> file;
  EsKind kind = EsKind::unknown;  // aac or wav
  std::optional<AdtsReader> adts;
  std::optional<WavReader> wav;
  std::optional<Bytes> buffer;  // the next one to feed
  int64_t ms = 0;               // its media time
  uint64_t count = 0;           // buffers read so far, the current one included
  uint32_t sampleRate = 0;
  uint32_t channels = 0;
  uint32_t bitsPerSample = 16;
  std::vector<uint8_t> decoderConfig;  // AAC AudioSpecificConfig
  std::optional<EsError> warning;

  // Moves to the next buffer; false at the end or where the stream stops
  // being readable (then error() says where).
  bool advance();
  std::optional<EsError> error() const;
};

// Both return the empty text when the input can be recorded (a stream that
// breaks off later still records what comes before the break; error() then
// says where), else the message naming the file and, where parsing failed,
// the byte offset. openVideo leaves the first sync unit in unit; openAudio
// the first buffer in buffer.
std::string openVideo(const std::string& path, VideoInput& video);
std::string openAudio(const std::string& path, AudioInput& audio);
// "PATH: byte N: MESSAGE"
std::string describe(const std::string& path, const EsError& error);

}  // namespace mp4rec
