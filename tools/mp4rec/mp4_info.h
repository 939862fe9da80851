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

struct TrackInfo {
  uint32_t id = 0;
  std::string handler;  // "vide", "soun", ...
  std::string codec;    // sample entry type of the first description
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t sampleRate = 0;
  uint32_t channels = 0;
  uint64_t samples = 0;
  uint32_t timescale = 0;
  uint64_t duration = 0;  // in timescale units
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
  uint32_t movieTimescale = 0;
  uint64_t movieDuration = 0;
  std::string metaText;  // payload of the "meta" box beside the tracks
  bool hasMeta = false;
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

// The printed report: the box tree with offsets and sizes, then one line per
// track.
std::string formatInfo(const Mp4Info& info);

}  // namespace mp4rec
