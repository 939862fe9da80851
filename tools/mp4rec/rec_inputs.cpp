#include "mp4rec/rec_inputs.h"

#include "es/adts_reader.h"
#include "es/wav_reader.h"

namespace mp4rec {

namespace {

void append(std::vector<uint8_t>& out, const std::vector<uint8_t>& part) { out.insert(out.end(), part.begin(), part.end()); }

// The MPEG-4 AudioSpecificConfig of an ADTS stream: object type, sampling
// index and channel configuration.
std::vector<uint8_t> audioSpecificConfig(const AdtsHeader& h)
{
    return {static_cast<uint8_t>(h.objectType << 3 | h.samplingIndex >> 1),
            static_cast<uint8_t>((h.samplingIndex & 1) << 7 | h.channelConfig << 3)};
}

std::string openInput(const std::string& path, MappedFile& file)
{
    file = MappedFile(path);
    if (!file.ok())
        return path + ": " + file.error();
    if (file.size() == 0)
        return path + ": the file is empty";
    return {};
}

}  // namespace

std::string describe(const std::string& path, const EsError& error)
{
    return path + ": byte " + std::to_string(error.offset) + ": " + error.message;
}

std::string loadVideo(const std::string& path, double fps, VideoInput& video)
{
    video.path = path;
    if (std::string error = openInput(path, video.file); !error.empty())
        return error;
    const EsKind kind = detect(video.file.data(), path);
    if (kind == EsKind::aac || kind == EsKind::wav)
        return path + ": this is " + kindName(kind) +
               " audio; a video input is required (files open only at a video sync frame)";
    if (kind != EsKind::h264 && kind != EsKind::h265)
        return path + ": not an H.264 or H.265 Annex B stream";
    video.codec = kind == EsKind::h264 ? VideoCodec::h264 : VideoCodec::h265;

    AnnexBSplitter splitter(video.codec, video.file.data());
    uint64_t n = 0;
    while (auto unit = splitter.next()) {
        if (video.units.empty() && !unit->sync) {
            ++video.skipped;
            ++n;
            continue;
        }
        if (video.units.empty()) {
            const ParameterSets& ps = splitter.parameterSets();
            append(video.config, ps.vps);
            append(video.config, ps.sps);
            append(video.config, ps.pps);
            video.width = splitter.width();
            video.height = splitter.height();
        }
        video.timing.push_back({videoFrameMs(n, fps), unit->sync});
        video.units.push_back(*unit);
        ++n;
    }
    video.endMs = videoFrameMs(n, fps);
    video.reordered = splitter.sawBFrames();
    video.error = splitter.error();
    if (video.units.empty()) {
        if (video.error)
            return describe(path, *video.error);
        return path + (video.skipped ? ": no sync picture (IDR or IRAP) to start a file at"
                                     : ": no picture found");
    }
    if (video.width == 0 || video.height == 0 || video.config.empty())
        return path + ": no parameter sets before the first sync picture";
    return {};
}

std::string loadAudio(const std::string& path, AudioInput& audio)
{
    audio.path = path;
    if (std::string error = openInput(path, audio.file); !error.empty())
        return error;
    audio.kind = detect(audio.file.data(), path);
    if (audio.kind == EsKind::h264 || audio.kind == EsKind::h265)
        return path + ": this is " + kindName(audio.kind) + " video, not audio";
    if (audio.kind == EsKind::aac) {
        AdtsReader reader(audio.file.data());
        uint64_t n = 0;
        while (auto frame = reader.next()) {
            audio.buffers.push_back(frame->data);
            audio.ms.push_back(sampleMs(n * AdtsReader::kSamplesPerFrame, reader.config().sampleRate));
            ++n;
        }
        audio.error = reader.error();
        if (audio.buffers.empty())
            return audio.error ? describe(path, *audio.error) : path + ": no AAC frame found";
        audio.sampleRate = reader.config().sampleRate;
        audio.channels = reader.config().channels;
        audio.decoderConfig = audioSpecificConfig(reader.config());
        return {};
    }
    if (audio.kind == EsKind::wav) {
        WavReader reader(audio.file.data());
        if (reader.error())
            return describe(path, *reader.error());
        while (auto buffer = reader.next()) {
            audio.buffers.push_back(buffer->data);
            audio.ms.push_back(sampleMs(buffer->firstSample, reader.format().sampleRate));
        }
        audio.warning = reader.warning();
        audio.error = reader.error();
        if (audio.buffers.empty())
            return audio.error ? describe(path, *audio.error) : path + ": the WAV file holds no samples";
        audio.sampleRate = reader.format().sampleRate;
        audio.channels = reader.format().channels;
        audio.bitsPerSample = reader.format().bitsPerSample;
        return {};
    }
    return path + ": not an AAC (ADTS) or WAV stream";
}

}  // namespace mp4rec
