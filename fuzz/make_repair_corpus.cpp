// Writes the seeds of the repair target: short recordings with recovery
// checkpoints every 100 ms, cut as a kill or a power cut leaves them, through
// the engine itself over files in memory:
//   make_repair_corpus TESTS_DATA_DIR CORPUS_DIR
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/mp4mux.h"
#include "fuzz_support.h"
#include "support/es_split.h"

namespace {

constexpr size_t kUnits = 12;  // 0.4 s of video: four checkpoints

// Drives the engine through create, open and one put per frame, then returns the file as it stands
// with the recording unfinished. Any files in memory are dropped first.
fuzz::Bytes record(const std::string& dataDir) {
  const es::VideoStream v = es::splitVideo(es::readFile(dataDir + "/h264_main.264"), es::VideoCodec::H264);
  const es::AudioStream a = es::splitAdts(es::readFile(dataDir + "/aac_48k_stereo.aac"));
  fuzz::memReset();
  MuxCreateParam stCreate = fuzz::memCreateParam();
  MP4MUX_HANDLE hMux = nullptr;
  MP4MUX(MP4MUXOP_CREATE_INSTANCE, nullptr, &stCreate, &hMux);
  MuxStreamInfo stVideo{};
  stVideo.u32TrackId = 1;
  stVideo.u32Width = 320;
  stVideo.u32Height = 240;
  stVideo.u32Fourcc = MP4MUX_FOURCC('a', 'v', 'c', '1');
  // The engine is given a pointer into v, which lives until this function returns and so outlasts
  // the instance destroyed at its end.
  stVideo.pbyCodecPrivate = const_cast<uint8_t*>(v.config.data());
  stVideo.u32CodecPrivateSize = static_cast<uint32_t>(v.config.size());
  MuxStreamInfo stAudio{};
  stAudio.u32TrackId = 2;
  stAudio.u32SampleRate = a.u32SampleRate;
  stAudio.u32BitsPerSample = 16;
  stAudio.u32Channels = a.u32Channels;
  stAudio.u32FormatTag = 0xAAC0;
  std::memcpy(stAudio.abyLanguage, "und", 3);
  MuxOpenParam stOpen{};
  stOpen.pszFileName = "rec.mp4";
  stOpen.u32Flags = MUX_OPEN_HAS_VIDEO | MUX_OPEN_HAS_AUDIO;
  stOpen.u32VideoNum = 1;
  stOpen.pstVideo = &stVideo;
  stOpen.u32AudioNum = 1;
  stOpen.pstAudio = &stAudio;
  stOpen.u32CacheSize = 4096;
  stOpen.u32Options = MUX_OPT_STCO32 | MUX_OPT_CHECKPOINT;
  stOpen.u32CheckpointInterval = 100;
  MP4MUX(MP4MUXOP_OPEN, hMux, &stOpen, nullptr);
  size_t audio = 0;
  for (size_t i = 0; i < kUnits; ++i) {
    const uint32_t t = es::frameTimeMs(i, 1, 30);
    // Puts each audio frame due by time t ahead of the picture, so frames arrive in time order.
    // Times come from the frame index, not from a running sum, so rounding does not build up.
    for (; audio < a.frames.size() && es::frameTimeMs(audio, 1024, a.u32SampleRate) <= t; ++audio) {
      // A copy, because the frame takes a writable pointer and the split streams are const.
      std::vector<uint8_t> d = a.frames[audio];
      MuxFrame f{d.data(),
                 static_cast<uint32_t>(d.size()),
                 MUX_STREAM_AUDIO,
                 2,
                 es::frameTimeMs(audio, 1024, a.u32SampleRate),
                 0,
                 0};
      MP4MUX(MP4M_PUT_ONE_FRAME, hMux, &f, nullptr);
    }
    std::vector<uint8_t> d = es::annexbSlices(v.units[i], es::VideoCodec::H264);
    MuxFrame f{d.data(), static_cast<uint32_t>(d.size()), MUX_STREAM_VIDEO, 1, t, t, v.units[i].bKey ? 1u : 0u};
    MP4MUX(MP4M_PUT_ONE_FRAME, hMux, &f, nullptr);
  }
  // What the stream still holds is lost with the process: the file as the
  // last write-out left it.
  const fuzz::Bytes out = *fuzz::memFile("rec.mp4");
  // The copy above has to come first: whatever destroying the instance does to the file stays out
  // of the seeds. It also has to happen before the next memReset, as the instance may hold files
  // and blocks until then.
  MP4MUX(MP4MUXOP_DESTROY_INSTANCE, hMux, nullptr, nullptr);
  return out;
}

// Makes only the last directory of the path, so main creates its parent beforehand.
void seed(const std::string& dir, const std::string& name, const fuzz::Bytes& data) {
  mkdir(dir.c_str(), 0755);
  FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
  if (f == nullptr || std::fwrite(data.data(), 1, data.size(), f) != data.size()) {
    std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), name.c_str());
    std::exit(1);
  }
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_repair_corpus TESTS_DATA_DIR CORPUS_DIR\n");
    return 2;
  }
  const std::string dir = std::string(argv[2]) + "/repair";
  mkdir(argv[2], 0755);
  const fuzz::Bytes whole = record(argv[1]);
  seed(dir, "killed", whole);
  fuzz::Bytes odd = whole;
  // The repair target looks at the lowest bit of the last byte, and 1 sets it. The byte is also
  // part of the file being repaired, as one stray byte after the recording.
  odd.push_back(1);  // repaired into a copy
  seed(dir, "killed_copy", odd);
  // Keeps the first two thirds, wherever that falls: 9000 bytes become 6000, and the cut may split
  // a sample or a checkpoint.
  fuzz::Bytes torn(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * 2 / 3));
  seed(dir, "torn", torn);
  fuzz::Bytes zeros = torn;
  // The length reaches past the full recording but the tail is zeros, as when a file's size was
  // stored and its data was not. Of 9000 bytes, 6000 are kept and 3512 zeros follow. The last byte
  // is 0, so this seed is repaired in place.
  zeros.resize(whole.size() + 512, 0);
  seed(dir, "zero_tail", zeros);
  fuzz::Bytes garbage = whole;
  // Changes every seventh byte from the middle on. XOR with a nonzero value alters each byte it
  // touches, while the length and the whole first half stay intact.
  for (size_t i = garbage.size() / 2; i < garbage.size(); i += 7) garbage[i] ^= 0x5A;
  seed(dir, "garbage_tail", garbage);
  return 0;
}
