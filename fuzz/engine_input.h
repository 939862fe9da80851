// The byte form of a whole recording as the engine target reads it, and
// its writer (used to make the seed corpus from the fixtures).
//
//   header   8 bytes: video kind, audio kind, option bits, cache code,
//            sample rate / 100 (2 bytes), channels, end time / 10 ms
//   configs  video then audio: 2-byte length and the bytes
//   items    until the input ends: kind byte (bit 0 audio, bit 1 sync,
//            bit 2 a track id no source has, bit 7 private data),
//            2-byte time step in ms, 2-byte composition offset in ms,
//            2-byte length and the bytes (cut at the end of the input)
//
// Every number is big-endian.
#ifndef MP4MUX_FUZZ_ENGINE_INPUT_H
#define MP4MUX_FUZZ_ENGINE_INPUT_H

#include <cstdint>
#include <span>
#include <vector>

namespace fuzz {

enum : uint8_t { kItemAudio = 1, kItemSync = 2, kItemStrayId = 4, kItemPrivate = 0x80 };

struct Item {
  uint8_t u8Kind = 0;
  uint16_t u16Step = 0;
  uint16_t u16CtsOffset = 0;
  std::vector<uint8_t> data;
};

struct Recording {
  uint8_t u8VideoKind = 0;
  uint8_t u8AudioKind = 0;
  uint8_t u8Options = 0;
  uint8_t u8CacheCode = 0;
  uint16_t u16RateHundreds = 480;
  uint8_t u8Channels = 2;
  uint8_t u8EndTimeTens = 0;
  std::vector<uint8_t> videoConfig;
  std::vector<uint8_t> audioConfig;
  std::vector<Item> items;
};

// False when the input is too short for the header.
bool decodeRecording(std::span<const uint8_t> in, Recording& rec, size_t maxItems);
std::vector<uint8_t> encodeRecording(const Recording& rec);

}  // namespace fuzz

#endif
