// Builds RIFF WAVE files for the reader tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mp4rec::test {

// The defaults make 20 ms of audio: 640 bytes of 16-bit mono are 320 samples, and 320 / 16000 is
// 0.02 s.
struct WavSpec {
  uint32_t sampleRate = 16000;
  uint32_t channels = 1;
  uint32_t bits = 16;
  uint64_t dataBytes = 640;
  bool extensible = false;
  uint32_t fmtSize = 16;       // ignored when extensible (40)
  bool listBeforeFmt = false;  // an odd-sized LIST chunk (with its pad byte) first
};

// Appends the low bytes of value, least significant first, and drops the rest: 0xfffe in 2 bytes
// becomes fe ff.
inline void putLe(std::vector<uint8_t>& v, uint64_t value, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i) v.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline void putTag(std::vector<uint8_t>& v, const char* tag) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(tag[i]));
}

inline std::vector<uint8_t> makeWav(const WavSpec& s) {
  std::vector<uint8_t> v;
  putTag(v, "RIFF");
  putLe(v, 0, 4);  // patched below
  putTag(v, "WAVE");
  if (s.listBeforeFmt) {
    putTag(v, "LIST");
    // The size counts the five bytes INFOx but not the pad byte, so a reader must round 5 up to 6
    // to land on the fmt chunk.
    putLe(v, 5, 4);
    v.insert(v.end(), {'I', 'N', 'F', 'O', 'x', 0});
  }
  const uint32_t fmtSize = s.extensible ? 40 : s.fmtSize;
  putTag(v, "fmt ");
  putLe(v, fmtSize, 4);
  const size_t fmtStart = v.size();
  putLe(v, s.extensible ? 0xfffe : 1, 2);
  putLe(v, s.channels, 2);
  putLe(v, s.sampleRate, 4);
  putLe(v, uint64_t{s.sampleRate} * s.channels * s.bits / 8, 4);
  putLe(v, s.channels * s.bits / 8, 2);
  putLe(v, s.bits, 2);
  if (s.extensible) {
    // The extension after this field is 2 + 4 + 16 = 22 bytes, which brings the chunk from 18 to
    // 40.
    putLe(v, 22, 2);
    putLe(v, s.bits, 2);
    putLe(v, 0, 4);
    putLe(v, 1, 2);  // the GUID of PCM starts with format tag 1
    v.insert(v.end(), {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71});
  }
  // With fmtSize 18 this adds two zero bytes, an extension size of 0.
  v.resize(fmtStart + fmtSize, 0);
  putTag(v, "data");
  putLe(v, s.dataBytes, 4);
  for (uint64_t i = 0; i < s.dataBytes; ++i) v.push_back(static_cast<uint8_t>(i * 13));
  const uint64_t riff = v.size() - 8;
  for (unsigned i = 0; i < 4; ++i) v[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
  return v;
}

}  // namespace mp4rec::test
