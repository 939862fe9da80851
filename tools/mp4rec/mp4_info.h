// Reads the box tree of an MP4 file and the facts of its tracks, for the
// info command. Any bytes are safe input: every read is bounds-checked and
// nesting is limited.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "es/es_types.h"

namespace mp4rec {

struct BoxNode {
  std::string type;  // printable; other bytes as \xNN
  uint64_t offset = 0;
  uint64_t size = 0;
  uint32_t depth = 0;
};

// A number the file does not give.
inline constexpr int32_t kNoLevel = -1;

struct TrackInfo {
  uint32_t id = 0;
  std::string handler;  // "vide", "soun", ...
  std::string codec;    // sample entry type of the first description
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t sampleRate = 0;
  uint32_t channels = 0;
  uint32_t sampleBits = 0;  // of an audio entry
  uint64_t samples = 0;
  uint32_t timescale = 0;
  uint64_t duration = 0;  // in timescale units
  std::string language;   // ISO 639-2 from mdhd; empty when the code is 0
  // From the decoder configuration record of the first description:
  // profile_idc and the constraint flags (avcC), or profile space, tier and
  // profile_idc with the compatibility flags (hvcC); the level as the record
  // carries it. For MPEG-4 audio, the object type indication and the audio
  // object type of the decoder specific information.
  bool hasRecord = false;
  uint32_t profileIdc = 0;
  uint32_t constraints = 0;
  uint32_t compatibility = 0;
  uint32_t profileSpace = 0;
  bool highTier = false;
  int32_t level = kNoLevel;
  uint32_t objectTypeIndication = 0;
  uint32_t audioObjectType = 0;
  // Sample durations (stts) and sizes (stsz) summed over the track, and
  // the shortest and longest time from one picture to the next in
  // presentation order (composition offsets applied).
  uint64_t sampleTime = 0;  // timescale units
  uint64_t shortestSample = 0, longestSample = 0;
  uint64_t sampleBytes = 0;
  uint64_t sampleTimes = 0, sampleTimesEnd = 0;  // stts and ctts payloads, as below
  uint64_t compositionOffsets = 0, compositionOffsetsEnd = 0;
  bool signedOffsets = false;  // ctts version 1
  // Where the sample tables lie in the file (payload after version and
  // flags; 0 when the box is absent), for finding every sample.
  uint64_t chunkOffsets = 0, chunkOffsetsEnd = 0;
  bool offsets64 = false;  // "co64" rather than "stco"
  uint64_t sampleSizes = 0, sampleSizesEnd = 0;
  uint64_t sampleToChunk = 0, sampleToChunkEnd = 0;
};

struct Mp4Info {
  std::vector<BoxNode> boxes;  // depth-first order
  std::vector<TrackInfo> tracks;
  // ftyp: the major brand, its version and the compatible brands.
  bool hasBrands = false;
  std::string majorBrand;
  uint32_t minorVersion = 0;
  std::vector<std::string> compatibleBrands;
  uint64_t creationTime = 0;  // mvhd: seconds since 1904-01-01 00:00 UTC
  uint32_t movieTimescale = 0;
  uint64_t movieDuration = 0;
  std::string metaText;  // payload of the "meta" box beside the tracks (cut at 1 MiB)
  bool hasMeta = false;
  uint64_t metaOffset = 0, metaSize = 0;  // where that payload lies, whole
  // A top-level box that runs past the end of the file: its type and by how
  // many bytes the file falls short.
  std::string cutBox;
  uint64_t cutShortBy = 0;
  // The first place where the bytes stop making sense, if any.
  bool malformed = false;
  uint64_t errorOffset = 0;
  std::string error;
};

Mp4Info parseMp4(Bytes data);

// Whether data is a finished recording: whole top-level boxes, a "moov"
// after the media data, and every sample of every track inside the file.
// Empty when it is, else what is wrong in words.
std::string unfinishedReason(Bytes data, const Mp4Info& info);

// What the facts of a track say, in the words ffprobe and players use.
struct TrackSummary {
  std::string type;      // "video", "audio", else the handler type
  std::string codec;     // "h264", "hevc", "aac", "pcm_s16le", ...; else the sample entry type
  std::string profile;   // "High", "Main 10", "LC", ...; empty when unknown
  double frameRate = 0;  // mean frames per second (video); 0 when unknown
  bool constantFrameRate = false;
  uint64_t bitRate = 0;  // bits per second over the track duration; 0 when unknown
};
TrackSummary summarizeTrack(const TrackInfo& track);

// creationTime as "YYYY-MM-DDTHH:MM:SSZ"; empty for 0.
std::string isoTime(uint64_t secondsSince1904);

// The printed report: brands, creation time, the box tree with offsets and
// sizes, then per track one line and its details.
std::string formatInfo(const Mp4Info& info);
// The same as one JSON object (see the help of info for its members).
std::string formatInfoJson(const Mp4Info& info);

}  // namespace mp4rec
