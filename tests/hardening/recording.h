// One recording of the committed streams through MP4MUX, step by step, that
// stops feeding at the first failing frame, finishes the file and destroys
// the instance, as the component does when a write fails.
#ifndef MP4MUX_TESTS_HARDENING_RECORDING_H
#define MP4MUX_TESTS_HARDENING_RECORDING_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/mp4mux.h"
#include "support/es_split.h"
#include "support/sample_check.h"

namespace hardening {

enum class Step { None, Create, Open, Put, Finish };
const char* stepName(Step eStep);

struct Streams {
  es::VideoCodec eCodec = es::VideoCodec::H264;
  es::VideoStream video;
  es::AudioStream audio;
  bool bPcm = false;
  size_t videoFrames() const { return video.units.size(); }
  size_t audioFrames() const { return audio.frames.size(); }
};

// H.264 with AAC, or H.265 with the WAV's PCM.
Streams h264Aac();
Streams h265Pcm();

// One frame of the streams in the order a recorder feeds them (by time).
struct Timed {
  uint32_t u32Time;
  bool bVideo;
  size_t index;
};
std::vector<Timed> interleave(const Streams& streams);

// The open record of record(): video track 1 and audio track 2, chunk
// offsets in 32 bits.
struct OpenRecord {
  MuxStreamInfo stVideo;
  MuxStreamInfo stAudio;
  MuxOpenParam stOpen;
};
void openRecord(const Streams& streams, const char* pszName, uint32_t u32CacheSize, OpenRecord* pstRecord);
// The frame record of one fed frame; data keeps its bytes.
MuxFrame frameFor(const Streams& streams, const Timed& item, std::vector<uint8_t>& data);

struct Outcome {
  Step eFailed = Step::None;  // the operation that failed
  int32_t s32Code = 0;
  std::string sTrail;  // LastError text after the failure
  size_t framesPut = 0;
  MuxWriteFailure stWrite{};  // what the instance reported before it was destroyed
};

// Records the streams into pszName with the given callback set and cache size.
// beforeDestroy runs right before the instance is destroyed. With
// u32CheckpointMs, a recovery checkpoint goes into mdat every so much media.
Outcome record(const Streams& streams, const MuxCreateParam& stCreate, const char* pszName, uint32_t u32CacheSize,
               const std::function<void()>& beforeDestroy = {}, uint32_t u32CheckpointMs = 0);

std::string fixture(const char* pszName);
std::string commandOutput(const std::string& sCommand);
// ffprobe's codec_type, codec_name, nb_read_frames of each stream, one line each.
std::string probeSummary(const std::string& sPath);
// What ffmpeg prints at -v error while decoding the whole file.
std::string decodeErrorText(const std::string& sPath);

using mp4::finishedPrefixProblems;

}  // namespace hardening

#endif
