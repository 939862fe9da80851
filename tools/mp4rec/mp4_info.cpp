#include "mp4rec/mp4_info.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

namespace mp4rec {

namespace {

constexpr uint32_t kMaxDepth = 24;
constexpr size_t kMaxBoxes = 100000;
constexpr size_t kMaxMetaText = 1 << 20;

constexpr std::array<std::string_view, 12> kContainers = {"moov", "trak", "mdia", "minf", "stbl", "dinf",
                                                          "edts", "udta", "mvex", "moof", "traf", "mfra"};
// Sample entries whose child boxes follow a fixed header of this many bytes.
constexpr std::array<std::string_view, 8> kVisualEntries = {"avc1", "avc3", "hvc1", "hev1",
                                                            "mp4v", "s263", "h263", "encv"};
constexpr std::array<std::string_view, 8> kAudioEntries = {"mp4a", "sowt", "twos", "lpcm",
                                                           "samr", "ac-3", "ipcm", "enca"};
constexpr uint64_t kVisualEntryHeader = 78;
constexpr uint64_t kAudioEntryHeader = 28;

template <size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view type) {
  return std::find(set.begin(), set.end(), type) != set.end();
}

uint64_t be(Bytes d, uint64_t pos, unsigned bytes) {
  uint64_t v = 0;
  for (unsigned i = 0; i < bytes; ++i) v = v << 8 | d[pos + i];
  return v;
}

std::string fourcc(Bytes d, uint64_t pos) {
  std::string out;
  for (unsigned i = 0; i < 4; ++i) {
    const uint8_t c = d[pos + i];
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char esc[8];
      std::snprintf(esc, sizeof(esc), "\\x%02x", c);
      out += esc;
    }
  }
  return out;
}

class Parser {
 public:
  explicit Parser(Bytes data) : d_(data) {}

  Mp4Info run() {
    walk(0, d_.size(), 0);
    return std::move(info_);
  }

 private:
  // The bytes [pos, pos + n) lie within [.., end).
  bool fits(uint64_t pos, uint64_t n, uint64_t end) const { return pos <= end && n <= end - pos; }

  void fail(uint64_t offset, std::string message) {
    if (info_.malformed) return;
    info_.malformed = true;
    info_.errorOffset = offset;
    info_.error = std::move(message);
  }

  void walk(uint64_t pos, uint64_t end, uint32_t depth) {
    if (depth > kMaxDepth) {
      fail(pos, "boxes nested too deep");
      return;
    }
    while (pos < end) {
      if (!fits(pos, 8, end)) {
        fail(pos, "a box header is cut off (" + std::to_string(end - pos) + " bytes left)");
        return;
      }
      if (info_.boxes.size() >= kMaxBoxes) {
        fail(pos, "too many boxes");
        return;
      }
      uint64_t size = be(d_, pos, 4);
      uint64_t header = 8;
      if (size == 1) {
        if (!fits(pos, 16, end)) {
          fail(pos, "a 64-bit box size is cut off");
          return;
        }
        size = be(d_, pos + 8, 8);
        header = 16;
      } else if (size == 0) {
        size = end - pos;
      }
      const std::string type = fourcc(d_, pos + 4);
      if (size < header) {
        fail(pos, "box \"" + type + "\" has size " + std::to_string(size) + ", less than its header");
        return;
      }
      const bool cut = !fits(pos, size, end);
      info_.boxes.push_back({type, pos, size, depth});
      if (cut && depth == 0 && info_.cutBox.empty()) {
        info_.cutBox = type;
        info_.cutShortBy = size - (end - pos);
      }
      if (cut) {
        fail(pos, "box \"" + type + "\" of " + std::to_string(size) + " bytes runs past the end of " +
                      (depth == 0 ? std::string("the file") : "its parent") + " at " + std::to_string(end));
        size = end - pos;
      }
      body(type, pos + header, pos + size, depth);
      if (cut) return;
      pos += size;
    }
  }

  void body(const std::string& type, uint64_t pos, uint64_t end, uint32_t depth) {
    if (type == "trak") {
      info_.tracks.emplace_back();
      walk(pos, end, depth + 1);
      return;
    }
    if (contains(kContainers, type)) {
      walk(pos, end, depth + 1);
      return;
    }
    TrackInfo* track = info_.tracks.empty() ? nullptr : &info_.tracks.back();
    if (type == "mvhd") {
      timeFields(pos, end, info_.movieTimescale, info_.movieDuration);
    } else if (type == "meta" && depth <= 1) {
      info_.hasMeta = true;
      info_.metaText.assign(reinterpret_cast<const char*>(d_.data() + pos),
                            static_cast<size_t>(std::min<uint64_t>(end - pos, kMaxMetaText)));
    } else if (track == nullptr) {
      return;
    } else if (type == "tkhd") {
      // version/flags, then creation and modification times of 4 or 8 bytes each.
      if (fits(pos, 4, end)) {
        const uint64_t at = pos + 4 + (d_[pos] == 1 ? 16 : 8);
        if (fits(at, 4, end)) track->id = static_cast<uint32_t>(be(d_, at, 4));
      }
    } else if (type == "mdhd") {
      timeFields(pos, end, track->timescale, track->duration);
    } else if (type == "hdlr") {
      if (fits(pos, 12, end)) track->handler = fourcc(d_, pos + 8);
    } else if (type == "stsz" || type == "stz2") {
      if (fits(pos, 12, end)) track->samples = be(d_, pos + 8, 4);
      if (type == "stsz") place(pos, end, track->sampleSizes, track->sampleSizesEnd);
    } else if (type == "stco" || type == "co64") {
      place(pos, end, track->chunkOffsets, track->chunkOffsetsEnd);
      track->offsets64 = type == "co64";
    } else if (type == "stsc") {
      place(pos, end, track->sampleToChunk, track->sampleToChunkEnd);
    } else if (type == "stsd") {
      if (fits(pos, 8, end)) walkEntries(pos + 8, end, depth + 1, info_.tracks.size() - 1);
    }
  }

  // A full box's payload after version and flags.
  void place(uint64_t pos, uint64_t end, uint64_t& at, uint64_t& atEnd) {
    if (!fits(pos, 4, end)) return;
    at = pos + 4;
    atEnd = end;
  }

  // mvhd and mdhd: version 0 holds 32-bit times, version 1 64-bit ones.
  void timeFields(uint64_t pos, uint64_t end, uint32_t& timescale, uint64_t& duration) {
    if (!fits(pos, 4, end)) return;
    const bool v1 = d_[pos] == 1;
    const uint64_t at = pos + 4 + (v1 ? 16 : 8);
    if (fits(at, v1 ? 12 : 8, end)) {
      timescale = static_cast<uint32_t>(be(d_, at, 4));
      duration = be(d_, at + 4, v1 ? 8 : 4);
    }
  }

  // The sample descriptions: boxes whose fixed header precedes children.
  void walkEntries(uint64_t pos, uint64_t end, uint32_t depth, size_t trackIndex) {
    const size_t first = info_.boxes.size();
    const size_t tracks = info_.tracks.size();
    walkLeaves(pos, end, depth);
    // Each entry that walkLeaves recorded at this depth gets its fields and children.
    std::vector<BoxNode> entries(info_.boxes.begin() + static_cast<std::ptrdiff_t>(first), info_.boxes.end());
    info_.boxes.resize(first);
    for (const BoxNode& entry : entries) {
      info_.boxes.push_back(entry);
      const uint64_t entryEnd = std::min<uint64_t>(entry.offset + entry.size, end);
      const uint64_t bodyPos = entry.offset + 8;
      const bool firstEntry = &entry == &entries.front();
      // By index: walking an entry's children may grow the track list.
      TrackInfo& track = info_.tracks[trackIndex];
      if (firstEntry) track.codec = entry.type;
      uint64_t header = 0;
      if (contains(kVisualEntries, entry.type)) {
        header = kVisualEntryHeader;
        if (firstEntry && fits(bodyPos, 28, entryEnd)) {
          track.width = static_cast<uint32_t>(be(d_, bodyPos + 24, 2));
          track.height = static_cast<uint32_t>(be(d_, bodyPos + 26, 2));
        }
      } else if (contains(kAudioEntries, entry.type)) {
        header = kAudioEntryHeader;
        if (firstEntry && fits(bodyPos, 28, entryEnd)) {
          track.channels = static_cast<uint32_t>(be(d_, bodyPos + 16, 2));
          track.sampleRate = static_cast<uint32_t>(be(d_, bodyPos + 24, 4) >> 16);
        }
      }
      if (header != 0 && fits(bodyPos, header, entryEnd)) walk(bodyPos + header, entryEnd, depth + 1);
    }
    // Descriptions hold no tracks; a stray "trak" inside one must not
    // take the facts of the real one.
    info_.tracks.resize(std::min(info_.tracks.size(), tracks));
  }

  // Boxes of one level without descending.
  void walkLeaves(uint64_t pos, uint64_t end, uint32_t depth) {
    while (pos < end) {
      if (!fits(pos, 8, end)) {
        fail(pos, "a sample description header is cut off");
        return;
      }
      const uint64_t size = be(d_, pos, 4);
      const std::string type = fourcc(d_, pos + 4);
      if (size < 8 || !fits(pos, size, end)) {
        fail(pos, "sample description \"" + type + "\" has a bad size " + std::to_string(size));
        return;
      }
      if (info_.boxes.size() >= kMaxBoxes) {
        fail(pos, "too many boxes");
        return;
      }
      info_.boxes.push_back({type, pos, size, depth});
      pos += size;
    }
  }

  Bytes d_;
  Mp4Info info_;
};

std::string seconds(uint64_t units, uint32_t timescale) {
  if (timescale == 0) return "?";
  char text[32];
  std::snprintf(text, sizeof(text), "%.3f s", static_cast<double>(units) / timescale);
  return text;
}

}  // namespace

Mp4Info parseMp4(Bytes data) {
  Mp4Info info = Parser(data).run();
  if (!info.malformed && std::none_of(info.boxes.begin(), info.boxes.end(),
                                      [](const BoxNode& b) { return b.depth == 0 && b.type == "moov"; })) {
    info.malformed = true;
    info.errorOffset = data.size();
    info.error = data.empty() ? "the file is empty" : "no \"moov\" box: the recording was not finished";
  }
  return info;
}

namespace {

// The first sample of the track that does not lie inside a file of size
// bytes; empty when there is none. One pass over the chunks: stsc runs say
// how many samples each chunk holds, stsz gives their sizes in order.
std::string sampleOutside(Bytes d, const TrackInfo& t, uint64_t size) {
  if (t.chunkOffsets == 0 || t.sampleSizes == 0 || t.sampleToChunk == 0)
    return "track " + std::to_string(t.id) + " has no complete sample table";
  const std::string cutTable = "track " + std::to_string(t.id) + " has a cut sample table";
  auto at = [&](uint64_t pos, uint64_t end, unsigned bytes, uint64_t& v) {
    if (pos > end || bytes > end - pos) return false;
    v = be(d, pos, bytes);
    return true;
  };
  uint64_t chunks = 0, runs = 0, fixedSize = 0, sizes = 0;
  if (!at(t.chunkOffsets, t.chunkOffsetsEnd, 4, chunks) || !at(t.sampleToChunk, t.sampleToChunkEnd, 4, runs) ||
      !at(t.sampleSizes, t.sampleSizesEnd, 4, fixedSize) || !at(t.sampleSizes + 4, t.sampleSizesEnd, 4, sizes))
    return cutTable;
  const unsigned offsetBytes = t.offsets64 ? 8 : 4;
  uint64_t sample = 0, run = 0, perChunk = 0;
  for (uint64_t chunk = 1; chunk <= chunks && sample < sizes; ++chunk) {
    // stsc entries (first chunk, samples per chunk, description) in order of their first chunk.
    for (uint64_t first = 0; run < runs; ++run) {
      const uint64_t entry = t.sampleToChunk + 4 + run * 12;
      if (!at(entry, t.sampleToChunkEnd, 4, first)) return cutTable;
      if (first > chunk) break;
      if (!at(entry + 4, t.sampleToChunkEnd, 4, perChunk)) return cutTable;
    }
    uint64_t offset = 0;
    if (!at(t.chunkOffsets + 4 + (chunk - 1) * offsetBytes, t.chunkOffsetsEnd, offsetBytes, offset)) return cutTable;
    for (uint64_t i = 0; i < perChunk && sample < sizes; ++i, ++sample) {
      uint64_t length = fixedSize;
      if (length == 0 && !at(t.sampleSizes + 8 + sample * 4, t.sampleSizesEnd, 4, length)) return cutTable;
      if (offset > size || length > size - offset)
        return "the file is " + std::to_string(offset + length - size) + " bytes shorter than sample " +
               std::to_string(sample + 1) + " of track " + std::to_string(t.id) + " needs";
      offset += length;
    }
  }
  return {};
}

}  // namespace

std::string unfinishedReason(Bytes data, const Mp4Info& info) {
  if (!info.cutBox.empty())
    return "the file is " + std::to_string(info.cutShortBy) + " bytes shorter than its \"" + info.cutBox +
           "\" box says: the recording is not finished";
  size_t lastMdat = SIZE_MAX, lastMoov = SIZE_MAX;
  for (size_t i = 0; i < info.boxes.size(); ++i) {
    if (info.boxes[i].depth != 0) continue;
    if (info.boxes[i].type == "mdat") lastMdat = i;
    if (info.boxes[i].type == "moov") lastMoov = i;
  }
  if (lastMoov == SIZE_MAX || (lastMdat != SIZE_MAX && lastMoov < lastMdat))
    return "the recording is not finished: no \"moov\" box after the media data";
  if (info.malformed)
    return "the recording is not finished: byte " + std::to_string(info.errorOffset) + ": " + info.error;
  for (const TrackInfo& track : info.tracks) {
    if (std::string e = sampleOutside(data, track, data.size()); !e.empty()) return e;
  }
  return {};
}

std::string formatInfo(const Mp4Info& info) {
  std::string out = "boxes:\n";
  char line[160];
  for (const BoxNode& box : info.boxes) {
    std::snprintf(line, sizeof(line), "  %*s%-*s offset %12llu  size %12llu\n", static_cast<int>(box.depth * 2), "",
                  static_cast<int>(std::max<uint32_t>(4, 16 - std::min<uint32_t>(box.depth * 2, 12))), box.type.c_str(),
                  static_cast<unsigned long long>(box.offset), static_cast<unsigned long long>(box.size));
    out += line;
  }
  if (info.movieTimescale != 0) out += "movie: " + seconds(info.movieDuration, info.movieTimescale) + "\n";
  out += "tracks:\n";
  for (const TrackInfo& t : info.tracks) {
    std::string kind = t.handler == "vide" ? "video" : t.handler == "soun" ? "audio" : t.handler;
    std::string facts;
    if (t.handler == "vide")
      facts = std::to_string(t.width) + "x" + std::to_string(t.height);
    else if (t.handler == "soun")
      facts = std::to_string(t.sampleRate) + " Hz, " + std::to_string(t.channels) + " ch";
    out += "  track " + std::to_string(t.id) + ": " + (kind.empty() ? "?" : kind) + " " +
           (t.codec.empty() ? "?" : t.codec) + (facts.empty() ? "" : ", " + facts) + ", " + std::to_string(t.samples) +
           " samples, " + seconds(t.duration, t.timescale) + "\n";
  }
  if (info.hasMeta) {
    size_t lines = static_cast<size_t>(std::count(info.metaText.begin(), info.metaText.end(), '\n'));
    out += "meta: " + std::to_string(info.metaText.size()) + " bytes, " + std::to_string(lines) + " lines\n";
  }
  return out;
}

}  // namespace mp4rec
