/*
 * Turns elementary stream fixtures into MP4 recordings and reports how far each one got. The
 * loaders read the fixtures into Streams, and interleave() merges both tracks into one feeding
 * order. record() takes that order through one muxer instance, using openRecord() for the tracks
 * and frameFor() for each frame. The first step to fail fixes the step, code and text in the
 * Outcome, which are read while the instance still exists. The last functions describe a finished
 * file by running external tools on it.
 */
#include "hardening/recording.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "support/media_check.h"
#include "support/mp4_parse.h"
#include "support/test_callbacks.h"

namespace hardening {
namespace {

constexpr uint32_t kFps = 30;
constexpr uint32_t kAacFrameSamples = 1024;
constexpr uint32_t kPcmFrameSamples = 320;
constexpr uint32_t kFormatAac = 0xAAC0;
constexpr uint32_t kFormatPcm = 0x0001;
constexpr uint32_t kVideoId = 1;
constexpr uint32_t kAudioId = 2;
constexpr uint32_t kEndTimeMs = 2000;

}  // namespace

std::vector<Timed> interleave(const Streams& s) {
  std::vector<Timed> order;
  for (size_t i = 0; i < s.video.units.size(); ++i) order.push_back({es::frameTimeMs(i, 1, kFps), true, i});
  for (size_t i = 0; i < s.audio.frames.size(); ++i) {
    // The index counts within its own stream, so it means nothing without the flag beside it, by
    // which frameFor() picks video.units or audio.frames.
    order.push_back({es::frameTimeMs(i, s.audio.u32SamplesPerFrame, s.audio.u32SampleRate), false, i});
  }
  // The sort must be stable: video was pushed first, so on equal times it stays ahead of audio.
  // With std::sort such ties could fall either way.
  std::stable_sort(order.begin(), order.end(), [](const Timed& a, const Timed& b) { return a.u32Time < b.u32Time; });
  return order;
}

namespace {

// Call this before the instance is destroyed. The text is copied into sTrail, so the Outcome does
// not depend on the muxer's pointer; without a handle or a text, sTrail stays empty.
Outcome failed(MP4MUX_HANDLE hMux, Step eStep, int32_t s32Code, size_t framesPut) {
  Outcome out{eStep, s32Code, {}, framesPut};
  MuxErrorInfo stErr{};
  if (hMux != nullptr && MP4MUX(MP4MUXOP_GET_LAST_ERROR, hMux, nullptr, &stErr) == 0 && stErr.pszText != nullptr) {
    out.sTrail = stErr.pszText;
  }
  return out;
}

}  // namespace

const char* stepName(Step eStep) {
  // Indexed by the value of Step, so the order must match the enum: Step::Put is 3 and gives
  // "put".
  static const char* const names[] = {"none", "create", "open", "put", "finish"};
  return names[static_cast<size_t>(eStep)];
}

std::string fixture(const char* pszName) { return std::string(MP4MUX_TEST_DATA) + "/" + pszName; }

Streams h264Aac() {
  Streams s;
  s.eCodec = es::VideoCodec::H264;
  s.video = es::splitVideo(es::readFile(fixture("h264_main.264")), s.eCodec);
  s.audio = es::splitAdts(es::readFile(fixture("aac_48k_stereo.aac")));
  // interleave() computes audio times from this count; 1024 samples at 48000 Hz last about 21.3
  // ms.
  s.audio.u32SamplesPerFrame = kAacFrameSamples;
  return s;
}

Streams h265Pcm() {
  Streams s;
  s.eCodec = es::VideoCodec::H265;
  s.video = es::splitVideo(es::readFile(fixture("h265_main.265")), s.eCodec);
  s.audio = es::splitWav(es::readFile(fixture("pcm_16k_mono.wav")), kPcmFrameSamples);
  s.bPcm = true;
  return s;
}

// The filled record points into itself (pstVideo, pstAudio), into s and at pszName. Use it in
// place and keep all of them alive: a copy would still point at the first record's tracks.
void openRecord(const Streams& s, const char* pszName, uint32_t u32CacheSize, OpenRecord* pstRecord) {
  OpenRecord& r = *pstRecord;
  r = OpenRecord{};
  MuxStreamInfo& stVideo = r.stVideo;
  stVideo.u32TrackId = kVideoId;
  stVideo.u32Width = 320;
  stVideo.u32Height = 240;
  stVideo.u32Fourcc =
      s.eCodec == es::VideoCodec::H264 ? MP4MUX_FOURCC('a', 'v', 'c', '1') : MP4MUX_FOURCC('h', 'v', 'c', '1');
  stVideo.pbyCodecPrivate = const_cast<uint8_t*>(s.video.config.data());
  stVideo.u32CodecPrivateSize = static_cast<uint32_t>(s.video.config.size());
  MuxStreamInfo& stAudio = r.stAudio;
  stAudio.u32TrackId = kAudioId;
  stAudio.u32SampleRate = s.audio.u32SampleRate;
  stAudio.u32BitsPerSample = 16;
  stAudio.u32Channels = s.audio.u32Channels;
  stAudio.u32FormatTag = s.bPcm ? kFormatPcm : kFormatAac;
  memcpy(stAudio.abyLanguage, "und", 3);

  MuxOpenParam& stOpen = r.stOpen;
  stOpen.pszFileName = pszName;
  stOpen.u32Flags = MUX_OPEN_HAS_VIDEO | MUX_OPEN_HAS_AUDIO;
  stOpen.u32VideoNum = 1;
  stOpen.pstVideo = &stVideo;
  stOpen.u32AudioNum = 1;
  stOpen.pstAudio = &stAudio;
  stOpen.u32CacheSize = u32CacheSize;
  stOpen.u32Reserved0 = u32CacheSize;
  stOpen.u32Options = MUX_OPT_STCO32;
  const uint32_t au32Time[7] = {2024, 2, 14, 4, 10, 30, 5};
  memcpy(stOpen.au32Time, au32Time, sizeof(au32Time));
}

// The returned frame points into data, so data must stay alive and unchanged until the frame has
// been put. Audio frames keep the zero composition time and flags.
MuxFrame frameFor(const Streams& s, const Timed& item, std::vector<uint8_t>& data) {
  MuxFrame stFrame{};
  if (item.bVideo) {
    const es::AccessUnit& unit = s.video.units[item.index];
    data = es::annexbSlices(unit, s.eCodec);
    stFrame.u32StreamType = MUX_STREAM_VIDEO;
    stFrame.u32TrackId = kVideoId;
    // The delay shifts display times later to make room for reordering. With a delay of 1, the
    // unit at index 2 with display index 1 is shown at the time of frame 2, its own decode time,
    // and not before it.
    stFrame.u32CompositionTime = es::frameTimeMs(unit.u32DisplayIndex + s.video.u32ReorderDelay, 1, kFps);
    stFrame.u32Flags = unit.bKey ? MUX_FRAME_SYNC : 0;
  } else {
    data = s.audio.frames[item.index];
    stFrame.u32StreamType = MUX_STREAM_AUDIO;
    stFrame.u32TrackId = kAudioId;
  }
  stFrame.u32Timestamp = item.u32Time;
  stFrame.pbyData = data.data();
  stFrame.u32Length = static_cast<uint32_t>(data.size());
  return stFrame;
}

Outcome record(const Streams& s, const MuxCreateParam& stCreateIn, const char* pszName, uint32_t u32CacheSize,
               const std::function<void()>& beforeDestroy, uint32_t u32CheckpointMs) {
  MuxCreateParam stCreate = stCreateIn;
  MP4MUX_HANDLE hMux = nullptr;
  if (MP4MUX(MP4MUXOP_CREATE_INSTANCE, nullptr, &stCreate, &hMux) != 0 || hMux == nullptr) {
    // Without a handle there is nothing to query or destroy, so beforeDestroy is not run either.
    return Outcome{Step::Create, AV_ERR_FAIL, {}, 0};
  }
  OpenRecord stRecord;
  openRecord(s, pszName, u32CacheSize, &stRecord);
  MuxOpenParam& stOpen = stRecord.stOpen;
  if (u32CheckpointMs != 0) {
    stOpen.u32Options |= MUX_OPT_CHECKPOINT;
    stOpen.u32CheckpointInterval = u32CheckpointMs;
  }

  Outcome out;
  if (const int32_t r = MP4MUX(MP4MUXOP_OPEN, hMux, &stOpen, nullptr); r < 0) {
    out = failed(hMux, Step::Open, r, 0);
  } else {
    size_t put = 0;
    for (const Timed& item : interleave(s)) {
      std::vector<uint8_t> data;
      MuxFrame stFrame = frameFor(s, item, data);
      uint64_t u64Estimate = 0;
      if (const int32_t r = MP4MUX(MP4M_PUT_ONE_FRAME, hMux, &stFrame, &u64Estimate); r < 0) {
        // put counts the accepted frames only: if the fifth frame fails, framesPut is 4.
        out = failed(hMux, Step::Put, r, put);
        break;
      }
      ++put;
    }
    out.framesPut = put;
    // A frame that failed still leaves the file to be finished, as the
    // component finishes it when the stream closes.
    MuxFinishParam stFinish{};
    stFinish.u32EndTime = kEndTimeMs;
    // A finish error is recorded only if no frame failed before, so that the first failure is the
    // one reported.
    if (const int32_t r = MP4MUX(MP4M_FINISH_SOURCE, hMux, &stFinish, nullptr); r < 0 && out.eFailed == Step::None) {
      out = failed(hMux, Step::Finish, r, put);
    }
  }
  // Filled in last because failed() returns a new Outcome, which would wipe an earlier stWrite.
  MP4MUX(MP4MUXOP_GET_WRITE_FAILURE, hMux, nullptr, &out.stWrite);
  // The default argument is an empty function, and calling that would throw.
  if (beforeDestroy) beforeDestroy();
  MP4MUX(MP4MUXOP_DESTROY_INSTANCE, hMux, nullptr, nullptr);
  return out;
}

std::string commandOutput(const std::string& sCommand) { return mp4mux_test::runCommand(sCommand).sOutput; }

std::string probeSummary(const std::string& sPath) {
  // -count_frames is what fills nb_read_frames, and 2>&1 puts ffprobe's error messages into the
  // returned text.
  return commandOutput(
      "ffprobe -v error -count_frames -show_entries stream=codec_type,codec_name,sample_rate,channels,width,height,"
      "nb_read_frames,duration -of compact=p=0:nk=1 " +
      mp4mux_test::shellQuote(sPath) + " 2>&1");
}

std::string decodeErrorText(const std::string& sPath) { return mp4mux_test::decodeErrors(sPath).sOutput; }

}  // namespace hardening
