// The inputs of a recording, read whole before the first buffer goes out:
// the video split into access units, the audio into buffers, each with its
// media time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "es/annexb_splitter.h"
#include "es/es_detect.h"
#include "es/mapped_file.h"
#include "mp4rec/rec_plan.h"

namespace mp4rec {

struct VideoInput {
    std::string path;
    MappedFile file;
    VideoCodec codec = VideoCodec::h264;
    std::vector<AccessUnit> units;  // from the first sync picture on
    std::vector<VideoTiming> timing;
    int64_t endMs = 0;              // time after the last picture
    std::vector<uint8_t> config;    // parameter sets in force at the first unit, with start codes
    uint32_t width = 0;
    uint32_t height = 0;
    bool reordered = false;         // B-frames seen
    size_t skipped = 0;             // pictures before the first sync picture
    std::optional<EsError> error;   // where the stream stopped being readable
};

struct AudioInput {
    std::string path;
    MappedFile file;
    EsKind kind = EsKind::unknown;  // aac or wav
    std::vector<Bytes> buffers;
    std::vector<int64_t> ms;
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    uint32_t bitsPerSample = 16;
    std::vector<uint8_t> decoderConfig;  // AAC AudioSpecificConfig
    std::optional<EsError> error;
    std::optional<EsError> warning;
};

// Both return the empty text when the input can be recorded (a partly
// broken stream still records what came before the break; error then says
// where), else the message naming the file and, where parsing failed, the
// byte offset.
std::string loadVideo(const std::string& path, double fps, VideoInput& video);
std::string loadAudio(const std::string& path, AudioInput& audio);

// "PATH: byte N: MESSAGE"
std::string describe(const std::string& path, const EsError& error);

}  // namespace mp4rec
