// Splitting the committed elementary-stream fixtures into what a recorder
// hands to the muxer: video access units with their timing, AAC frames
// without ADTS headers, and the PCM samples of a WAV file.
#ifndef MP4MUX_TESTS_SUPPORT_ES_SPLIT_H
#define MP4MUX_TESTS_SUPPORT_ES_SPLIT_H

#include <cstdint>
#include <string>
#include <vector>

namespace es {

enum class VideoCodec { H264, H265 };

struct NalUnit {
  uint32_t u32Type;           // nal_unit_type
  std::vector<uint8_t> data;  // from the NAL header on, without start code
};

// One picture in decoding order.
struct AccessUnit {
  std::vector<NalUnit> nals;
  bool bKey = false;             // IDR (H.264) or IRAP (H.265)
  uint32_t u32DisplayIndex = 0;  // position in presentation order
};

struct VideoStream {
  // VPS (H.265), SPS and PPS of the first access unit, each behind a
  // 4-byte start code: what a recorder passes as the decoder configuration.
  std::vector<uint8_t> config;
  std::vector<AccessUnit> units;
  uint32_t u32ReorderDelay = 0;  // largest decode index minus display index
};

struct AudioStream {
  uint32_t u32SampleRate = 0;
  uint32_t u32Channels = 0;
  uint32_t u32BitsPerSample = 0;
  std::vector<std::vector<uint8_t>> frames;
  uint32_t u32SamplesPerFrame = 0;  // the last frame may hold fewer
};

std::vector<uint8_t> readFile(const std::string& path);

// All NAL units of an Annex B byte stream.
std::vector<NalUnit> splitNalUnits(const std::vector<uint8_t>& bytes, VideoCodec codec);

// Access units (a new one starts at an access unit delimiter, at a
// parameter set or SEI after a slice, or at a slice that starts a picture),
// with display order from the picture order count (H.264 type 0; other
// types are taken as output in decoding order).
VideoStream splitVideo(const std::vector<uint8_t>& bytes, VideoCodec codec);

// The slice NAL units of an access unit, each behind a 4-byte start code.
std::vector<uint8_t> annexbSlices(const AccessUnit& unit, VideoCodec codec);

// Every NAL unit of an access unit, as an encoder hands it over: the first
// behind a 4-byte start code, the others behind 3-byte ones.
std::vector<uint8_t> annexbUnit(const AccessUnit& unit);

// ADTS frames with their headers removed; rate and channels from the first header.
AudioStream splitAdts(const std::vector<uint8_t>& bytes);

// The data chunk of a PCM WAV file cut into frames of u32SamplesPerFrame.
AudioStream splitWav(const std::vector<uint8_t>& bytes, uint32_t u32SamplesPerFrame);

// Start of frame k in milliseconds (rounded down) for frames of
// u32TicksPerFrame at u32TicksPerSecond.
uint32_t frameTimeMs(uint64_t u64Index, uint32_t u32TicksPerFrame, uint32_t u32TicksPerSecond);

}  // namespace es

#endif
