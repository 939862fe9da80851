/*
 * Opens the video and audio inputs and steps through them one unit at a time. openVideo()
 * identifies the stream, passes over pictures up to the first sync picture and copies the
 * parameter sets in force there; openAudio() sets up the ADTS or WAV reader and loads the first
 * buffer. After a successful open the current unit or buffer is ready to use, and advance()
 * replaces it. When advance() returns false, error() tells a broken stream from a plain end.
 */
#include "mp4rec/rec_inputs.h"

namespace mp4rec {

namespace {

void append(std::vector<uint8_t>& out, const std::vector<uint8_t>& part) {
  out.insert(out.end(), part.begin(), part.end());
}

// The MPEG-4 AudioSpecificConfig of an ADTS stream: object type, sampling
// index and channel configuration.
std::vector<uint8_t> audioSpecificConfig(const AdtsHeader& h) {
  // Packs 5 bits of object type, 4 of sampling index and 4 of channels, the index straddling both
  // bytes. AAC-LC (2) at 48 kHz (index 3) in stereo (2) gives 0x11 0x90.
  return {static_cast<uint8_t>(h.objectType << 3 | h.samplingIndex >> 1),
          static_cast<uint8_t>((h.samplingIndex & 1) << 7 | h.channelConfig << 3)};
}

std::string openInput(const std::string& path, std::unique_ptr<ByteSource>& file) {
  std::string error;
  file = openSource(path, error);
  if (!file) return path + ": " + error;
  if (file->size() == 0) return path + ": the file is empty";
  return {};
}

}  // namespace

std::string describe(const std::string& path, const EsError& error) {
  return path + ": byte " + std::to_string(error.offset) + ": " + error.message;
}

bool VideoInput::advance() {
  // The first call finds no unit and leaves index at 0. Skipped pictures count too: two of them
  // before the first sync picture leave both index and skipped at 2.
  if (unit) ++index;
  if (afterRead) {
    unit = std::move(after);
    after.reset();
    afterRead = false;
  } else {
    unit = ahead ? ahead->next() : splitter->next();
  }
  return unit.has_value();
}

const AccessUnit* VideoInput::following() {
  if (!afterRead && unit) {
    after = ahead ? ahead->next() : splitter->next();
    // Remembers the read even when it found nothing, so the end of the stream is not read twice.
    // The pointer returned is good until the next advance(), which moves the unit out.
    afterRead = true;
  }
  return after ? &*after : nullptr;
}

void VideoInput::startAhead() {
  // The unit taken already keeps its bytes through its owner.
  if (ahead || !unit) return;
  ahead.emplace(*splitter);
}

std::string openVideo(const std::string& path, VideoInput& video) {
  video.path = path;
  if (std::string error = openInput(path, video.file); !error.empty()) return error;
  const EsKind kind = detect(*video.file, path);
  if (kind == EsKind::aac || kind == EsKind::wav)
    return path + ": this is " + kindName(kind) +
           " audio; a video input is required (files open only at a video sync frame)";
  if (kind != EsKind::h264 && kind != EsKind::h265) return path + ": not an H.264 or H.265 Annex B stream";
  video.codec = kind == EsKind::h264 ? VideoCodec::h264 : VideoCodec::h265;
  video.splitter.emplace(video.codec, *video.file);
  while (video.advance() && !video.unit->sync) ++video.skipped;
  if (!video.unit) {
    if (video.error()) return describe(path, *video.error());
    return path + (video.skipped ? ": no sync picture (IDR or IRAP) to start a file at" : ": no picture found");
  }
  const ParameterSets& ps = video.splitter->parameterSets();
  append(video.config, ps.vps);
  append(video.config, ps.sps);
  append(video.config, ps.pps);
  video.width = video.splitter->width();
  video.height = video.splitter->height();
  if (video.width == 0 || video.height == 0 || video.config.empty())
    return path + ": no parameter sets before the first sync picture";
  return {};
}

bool AudioInput::advance() {
  if (adts) {
    auto frame = adts->next();
    if (!frame) {
      buffer.reset();
      return false;
    }
    buffer = frame->data;
    // count is raised only after this, so the first frame gets time 0 and the second the length of
    // one frame.
    ms = sampleMs(count * AdtsReader::kSamplesPerFrame, sampleRate);
  } else {
    auto pcm = wav->next();
    if (!pcm) {
      buffer.reset();
      return false;
    }
    buffer = pcm->data;
    ms = sampleMs(pcm->firstSample, sampleRate);
  }
  ++count;
  return true;
}

std::optional<EsError> AudioInput::error() const {
  if (adts) return adts->error();
  if (wav) return wav->error();
  return std::nullopt;
}

std::string openAudio(const std::string& path, AudioInput& audio) {
  audio.path = path;
  if (std::string error = openInput(path, audio.file); !error.empty()) return error;
  audio.kind = detect(*audio.file, path);
  if (audio.kind == EsKind::h264 || audio.kind == EsKind::h265)
    return path + ": this is " + kindName(audio.kind) + " video, not audio";
  if (audio.kind == EsKind::aac) {
    audio.adts.emplace(*audio.file);
    // The rate must be set before advance(), which works out the media time from it.
    audio.sampleRate = audio.adts->config().sampleRate;
    if (!audio.advance()) return audio.error() ? describe(path, *audio.error()) : path + ": no AAC frame found";
    audio.channels = audio.adts->config().channels;
    audio.decoderConfig = audioSpecificConfig(audio.adts->config());
    return {};
  }
  if (audio.kind == EsKind::wav) {
    audio.wav.emplace(*audio.file);
    if (audio.wav->error()) return describe(path, *audio.wav->error());
    audio.sampleRate = audio.wav->format().sampleRate;
    audio.warning = audio.wav->warning();
    if (!audio.advance())
      return audio.error() ? describe(path, *audio.error()) : path + ": the WAV file holds no samples";
    audio.channels = audio.wav->format().channels;
    audio.bitsPerSample = audio.wav->format().bitsPerSample;
    return {};
  }
  return path + ": not an AAC (ADTS) or WAV stream";
}

}  // namespace mp4rec
