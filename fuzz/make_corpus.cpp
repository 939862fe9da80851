// Writes the seed corpus of every fuzz target from the committed fixtures:
//   make_corpus TESTS_DATA_DIR CORPUS_DIR
// Seeds stay small: heads of the streams, and recordings of a few frames
// cut short.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine_input.h"
#include "support/es_split.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Both paths are set by main before the first call to fixture or seed, which read them.
std::string g_data;
std::string g_corpus;

Bytes fixture(const char* name) { return es::readFile(g_data + "/" + name); }

Bytes head(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + std::min(n, b.size())); }

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The results of mkdir are ignored because the directories usually exist already. If one really is
// missing, fopen fails and the program stops with status 1, so a corpus is not left short
// unnoticed.
void seed(const std::string& target, const std::string& name, const Bytes& data) {
  const std::string dir = g_corpus + "/" + target;
  mkdir(g_corpus.c_str(), 0755);
  mkdir(dir.c_str(), 0755);
  FILE* f = fopen((dir + "/" + name).c_str(), "wb");
  if (f == nullptr || fwrite(data.data(), 1, data.size(), f) != data.size()) {
    fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), name.c_str());
    exit(1);
  }
  fclose(f);
}

// Overwrites four bytes in place, lowest first; b must already reach at + 4.
void le32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A recording of the first video units and audio frames, each cut at maxBytes.
Bytes recording(const char* video, es::VideoCodec codec, uint8_t videoKind, const es::AudioStream& audio,
                uint8_t audioKind, uint8_t options, size_t units, size_t maxBytes) {
  const es::VideoStream v = es::splitVideo(fixture(video), codec);
  fuzz::Recording rec;
  rec.u8VideoKind = videoKind;
  rec.u8AudioKind = audioKind;
  rec.u8Options = options;
  rec.u8CacheCode = 3;
  // The rate is stored in units of 100 Hz: 48000 becomes 480 and 16000 becomes 160.
  rec.u16RateHundreds = static_cast<uint16_t>(audio.u32SampleRate / 100);
  rec.u8Channels = static_cast<uint8_t>(audio.u32Channels);
  // About 33 ms a unit, in tens of milliseconds: 8 units give 264 / 10 = 26. The result has to fit
  // one byte, which holds up to 77 units.
  rec.u8EndTimeTens = static_cast<uint8_t>(units * 33 / 10);
  rec.videoConfig = v.config;
  // Whole milliseconds, rounded down: 1024 samples at 48000 Hz give 21, and 320 samples at 16000
  // Hz give 20.
  const uint32_t frameMs = audio.u32SamplesPerFrame * 1000 / audio.u32SampleRate;
  uint32_t audioTime = 0;
  uint32_t time = 0;
  size_t a = 0;
  for (size_t i = 0; i < units && i < v.units.size(); ++i) {
    const uint32_t videoTime = static_cast<uint32_t>(i * 1000 / 30);
    // Audio due at or before the picture goes in first, so times never run backwards and the
    // unsigned steps below cannot wrap. With 21 ms audio frames the order is audio 0, video 0,
    // audio 21, video 33, audio 42, with steps 0, 0, 21, 12, 9.
    while (a < audio.frames.size() && audioTime <= videoTime) {
      fuzz::Item item;
      item.u8Kind = fuzz::kItemAudio;
      item.u16Step = static_cast<uint16_t>(audioTime - time);
      item.data = head(audio.frames[a++], maxBytes);
      rec.items.push_back(item);
      time = audioTime;
      audioTime += frameMs;
    }
    const es::AccessUnit& unit = v.units[i];
    fuzz::Item item;
    item.u8Kind = unit.bKey ? fuzz::kItemSync : 0;
    item.u16Step = static_cast<uint16_t>(videoTime - time);
    // The reorder delay moves display times back so that they do not fall before decoding times.
    // Unit 1 shown at index 3 with a delay of 1 is displayed at 133 ms and decoded at 33 ms, an
    // offset of 100. A negative difference is stored as 0.
    const uint32_t display = (unit.u32DisplayIndex + v.u32ReorderDelay) * 1000 / 30;
    item.u16CtsOffset = static_cast<uint16_t>(display > videoTime ? display - videoTime : 0);
    item.data = head(es::annexbSlices(unit, codec), maxBytes);
    rec.items.push_back(item);
    time = videoTime;
  }
  return fuzz::encodeRecording(rec);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: make_corpus TESTS_DATA_DIR CORPUS_DIR\n");
    return 2;
  }
  g_data = argv[1];
  g_corpus = argv[2];
  const Bytes h264 = fixture("h264_main.264");
  const Bytes h264b = fixture("h264_bframes.264");
  const Bytes h265 = fixture("h265_main.265");
  const Bytes aac = fixture("aac_48k_stereo.aac");
  const Bytes wav = fixture("pcm_16k_mono.wav");
  const es::VideoStream v264 = es::splitVideo(h264, es::VideoCodec::H264);
  const es::VideoStream v264b = es::splitVideo(h264b, es::VideoCodec::H264);
  const es::VideoStream v265 = es::splitVideo(h265, es::VideoCodec::H265);

  seed("avcc", "h264_main_config", v264.config);
  seed("avcc", "h264_high_config", v264b.config);
  seed("avcc", "h264_head", head(h264, 1024));
  seed("hvcc", "h265_config", v265.config);
  seed("hvcc", "h265_head", head(h265, 2048));

  // AC-3 sync frames: syncword, crc1, fscod/frmsizecod, bsid/bsmod, acmod and on.
  seed("dac3", "ac3_stereo", {0x0B, 0x77, 0x12, 0x34, 0x1C, 0x40, 0x43, 0xE1, 0x00});
  seed("dac3", "ac3_5_1", {0x0B, 0x77, 0x12, 0x34, 0x14, 0x40, 0xF7, 0xF0, 0x00});
  seed("dac3", "ac3_mono", {0x0B, 0x77, 0x00, 0x00, 0x80, 0x40, 0x20, 0x00});

  for (uint8_t ops : {uint8_t{16}, uint8_t{64}, uint8_t{200}}) {
    Bytes program = {ops};
    // The first byte gives the number of program bytes after it. They run 1, 38, 75 and so on,
    // wrapping at 256, which spreads them over many values while every build writes the same seed.
    for (uint8_t i = 0; i < ops; ++i) program.push_back(static_cast<uint8_t>(i * 37 + 1));
    seed("bit_reader", "sps_" + std::to_string(ops), cat({program, v264.config}));
  }
  seed("bit_reader", "hevc_sps",
       cat({{32, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 3, 11, 4, 9, 1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
            v265.config}));

  // Format helpers: rate (4 bytes LE), channels, which helper, header.
  const Bytes fmtChunk(wav.begin() + 20, wav.begin() + 36);
  // 0x80, 0x3E is 0x3E80, or 16000 Hz. The chunk is the 16 bytes of format fields at offset 20 of
  // a plain 44-byte WAV header, and the two zeros after it add an empty extension size.
  seed("format", "wave_format", cat({{0x80, 0x3E, 0, 0, 1, 0}, fmtChunk, {0, 0}}));
  // A 40-byte bitmap header with its own size first, then width 320 and height 240; the other
  // fields stay zero. Four bytes of extra data follow it in the seed.
  Bytes bitmap(40, 0);
  le32(bitmap, 0, 40);
  le32(bitmap, 4, 320);
  le32(bitmap, 8, 240);
  seed("format", "bitmap_header", cat({{0, 0, 0, 0, 0, 1}, bitmap, {1, 2, 3, 4}}));
  // The rate bytes read 0xBB80, which is 48000; the next seed's 0xAC44 is 44100.
  seed("format", "aac_48k", {0x80, 0xBB, 0, 0, 2, 2, 0, 0});
  seed("format", "aac_profile_he", cat({{0x44, 0xAC, 0, 0, 2, 3}, Bytes{'H', 'E', '-', 'A', 'A', 'C'}}));
  seed("format", "aac_profile_lc", cat({{0x80, 0xBB, 0, 0, 1, 3}, Bytes{'L', 'C'}}));

  // The byte in front selects the codec: 0 for the H.264 seeds, 1 for H.265.
  seed("annexb", "h264_head", cat({{0}, head(h264, 6000)}));
  seed("annexb", "h264_bframes_head", cat({{0}, head(h264b, 6000)}));
  seed("annexb", "h265_head", cat({{1}, head(h265, 6000)}));

  seed("adts", "aac_head", head(aac, 2048));

  // The 44-byte header and 1600 bytes of samples. The header still carries the sizes of the full
  // fixture, so the first seed promises more data than it has.
  Bytes wavHead = head(wav, 44 + 1600);
  seed("wav", "pcm_cut", wavHead);
  // Now the sizes are made to match the cut: the RIFF size at offset 4 leaves out its own 8-byte
  // chunk header, 1644 - 8 = 1636, and the data size at offset 40 is 1600.
  le32(wavHead, 4, static_cast<uint32_t>(wavHead.size() - 8));
  le32(wavHead, 40, 1600);
  seed("wav", "pcm_whole", wavHead);

  const es::AudioStream adts = es::splitAdts(aac);
  const es::AudioStream pcm = es::splitWav(wav, 320);
  seed("engine", "h264_aac", recording("h264_main.264", es::VideoCodec::H264, 0, adts, 0, 0, 8, 160));
  seed("engine", "h264_b_aac_ctts", recording("h264_bframes.264", es::VideoCodec::H264, 0, adts, 0, 2, 8, 160));
  seed("engine", "h265_pcm_stco32", recording("h265_main.265", es::VideoCodec::H265, 1, pcm, 1, 1, 8, 160));
  seed("engine", "h264_aac_private", recording("h264_main.264", es::VideoCodec::H264, 0, adts, 0, 0x40 | 0x18, 4, 96));
  return 0;
}
