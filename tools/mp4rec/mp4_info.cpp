/*
 * Reads the box tree of an MP4 file held in memory and reports on it. Parser walks the boxes,
 * lists them flat in file order with their depth, and fills one TrackInfo per track; parseMp4 adds
 * the check for a moov box. unfinishedReason takes that result and judges whether the recording is
 * complete. formatInfo and formatInfoJson render it, both through summarizeTrack for codec,
 * profile and rates. Sample tables are kept as offsets into the data, so unfinishedReason needs
 * the same bytes that were parsed.
 */
#include "mp4rec/mp4_info.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "mp4rec/json_text.h"

namespace mp4rec {

namespace {

// Bounds the recursion of walk, since the nesting depth is up to the file.
constexpr uint32_t kMaxDepth = 24;
constexpr size_t kMaxBoxes = 100000;
// metaText is cut to this many bytes; metaSize still gives the full size.
constexpr size_t kMaxMetaText = 1 << 20;
constexpr size_t kMaxBrands = 256;
// Samples whose presentation order is looked at for a constant frame rate.
constexpr uint64_t kMaxSpreadSamples = uint64_t{1} << 22;
constexpr uint32_t kMacEnglish = 0;
// The first letter sits in bits 10 to 14 and 'a' counts as 1, so the smallest packed code is 1 <<
// 10.
constexpr uint32_t kFirstPackedLanguage = 0x400;
// Descriptors of esds, and the most bytes of their expandable length.
constexpr uint8_t kEsDescriptor = 3;
constexpr uint8_t kDecoderConfigDescriptor = 4;
constexpr uint8_t kDecoderSpecificInfo = 5;
constexpr int kMaxLengthBytes = 4;

// Types whose payload is child boxes from its first byte on, so walk can go straight in. stsd is
// not one of them, as an entry count comes before its entries.
constexpr std::array<std::string_view, 12> kContainers = {"moov", "trak", "mdia", "minf", "stbl", "dinf",
                                                          "edts", "udta", "mvex", "moof", "traf", "mfra"};
// Sample entries whose child boxes follow a fixed header of this many bytes.
constexpr std::array<std::string_view, 8> kVisualEntries = {"avc1", "avc3", "hvc1", "hev1",
                                                            "mp4v", "s263", "h263", "encv"};
constexpr std::array<std::string_view, 8> kAudioEntries = {"mp4a", "sowt", "twos", "lpcm",
                                                           "samr", "ac-3", "ipcm", "enca"};
// Both lengths count from the end of the entry's 8-byte box header.
constexpr uint64_t kVisualEntryHeader = 78;
constexpr uint64_t kAudioEntryHeader = 28;

template <size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view type) {
  return std::find(set.begin(), set.end(), type) != set.end();
}

// Big-endian number of up to 8 bytes: 00 00 01 f4 gives 500. There is no bounds check here, so
// callers test the range first, in Parser with fits().
uint64_t be(Bytes d, uint64_t pos, unsigned bytes) {
  uint64_t v = 0;
  for (unsigned i = 0; i < bytes; ++i) v = v << 8 | d[pos + i];
  return v;
}

// The backslash is escaped along with unprintable bytes, so two different codes cannot give the
// same text. The bytes a9 6e 61 6d become \xa9nam, which is longer than four characters.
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

// Good for a single run(), which moves info_ out at its end.
class Parser {
 public:
  explicit Parser(Bytes data) : d_(data) {}

  // The spread needs stts, ctts and the sample count together, and these boxes may come in any
  // order, so it waits for the end of the walk.
  Mp4Info run() {
    walk(0, d_.size(), 0);
    for (TrackInfo& track : info_.tracks) presentationSpread(track);
    return std::move(info_);
  }

 private:
  // The bytes [pos, pos + n) lie within [.., end).
  bool fits(uint64_t pos, uint64_t n, uint64_t end) const { return pos <= end && n <= end - pos; }

  // Keeps the first problem only. It does not stop the parsing by itself: after a damaged child
  // the parent goes on with its next box.
  void fail(uint64_t offset, std::string message) {
    if (info_.malformed) return;
    info_.malformed = true;
    info_.errorOffset = offset;
    info_.error = std::move(message);
  }

  // Steps through the boxes of [pos, end) by their sizes. body() calls back into it for
  // containers, one level deeper and bounded by the container's own payload.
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
      // A size of 1 announces a 64-bit size after the type, which makes the header 16 bytes. A
      // size of 0 means that the box runs to the end of the enclosing range.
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
      // This also keeps the loop moving: from here on size is at least 8.
      if (size < header) {
        fail(pos, "box \"" + type + "\" has size " + std::to_string(size) + ", less than its header");
        return;
      }
      const bool cut = !fits(pos, size, end);
      info_.boxes.push_back({type, pos, size, depth});
      // Only a box at file level tells how much of the file is lacking. A box of 1000 bytes at
      // offset 200 in a file of 900 has 700 there, so cutShortBy is 300.
      if (cut && depth == 0 && info_.cutBox.empty()) {
        info_.cutBox = type;
        info_.cutShortBy = size - (end - pos);
      }
      if (cut) {
        fail(pos, "box \"" + type + "\" of " + std::to_string(size) + " bytes runs past the end of " +
                      (depth == 0 ? std::string("the file") : "its parent") + " at " + std::to_string(end));
        // What is there of a cut box is still parsed, so its tracks can be reported. The box list
        // already holds the size the box claims.
        size = end - pos;
      }
      body(type, pos + header, pos + size, depth);
      if (cut) return;
      pos += size;
    }
  }

  // Takes the payload of one box, without its header. Containers lead back to walk, the other
  // known types fill fields, and unknown types are passed over with only their place in the box
  // list.
  void body(const std::string& type, uint64_t pos, uint64_t end, uint32_t depth) {
    if (type == "trak") {
      // The track has to exist before its children are walked, because they write to the last one
      // in the list.
      info_.tracks.emplace_back();
      walk(pos, end, depth + 1);
      return;
    }
    if (contains(kContainers, type)) {
      walk(pos, end, depth + 1);
      return;
    }
    // Boxes such as mdhd belong to the track opened last; before the first trak they are ignored.
    // The pointer does not survive growth of the list, so it must not be used after another walk.
    TrackInfo* track = info_.tracks.empty() ? nullptr : &info_.tracks.back();
    if (type == "ftyp" && depth == 0) {
      brands(pos, end);
    } else if (type == "mvhd") {
      timeFields(pos, end, info_.movieTimescale, info_.movieDuration);
      // The creation time comes right after version and flags, in 8 bytes for version 1 and in 4
      // otherwise.
      if (fits(pos, 4, end) && fits(pos + 4, d_[pos] == 1 ? 8 : 4, end))
        info_.creationTime = be(d_, pos + 4, d_[pos] == 1 ? 8 : 4);
    } else if (type == "meta" && depth <= 1) {
      // The payload is kept raw and not searched for child boxes. If there are several at these
      // depths, the last one wins.
      info_.hasMeta = true;
      info_.metaOffset = pos;
      info_.metaSize = end - pos;
      info_.metaText.assign(reinterpret_cast<const char*>(d_.data() + pos),
                            static_cast<size_t>(std::min<uint64_t>(end - pos, kMaxMetaText)));
    } else if (track == nullptr) {
      return;
    } else if (type == "tkhd") {
      // version/flags, then creation and modification times of 4 or 8 bytes each.
      if (fits(pos, 4, end)) {
        // The track ID follows both times: 12 bytes into the payload in version 0, 20 in version
        // 1.
        const uint64_t at = pos + 4 + (d_[pos] == 1 ? 16 : 8);
        if (fits(at, 4, end)) track->id = static_cast<uint32_t>(be(d_, at, 4));
      }
    } else if (type == "mdhd") {
      timeFields(pos, end, track->timescale, track->duration);
      // The language follows the duration: a pad bit and three letters of 5 bits.
      if (fits(pos, 4, end)) {
        // Two times, time scale and duration lie in between: 4 + 4 + 4 + 4 = 16 bytes in version
        // 0, 8 + 8 + 4 + 8 = 28 in version 1.
        const uint64_t at = pos + 4 + (d_[pos] == 1 ? 28 : 16);
        if (fits(at, 2, end)) track->language = language(static_cast<uint32_t>(be(d_, at, 2)));
      }
    } else if (type == "hdlr") {
      // The handler type comes after version and flags and another 4-byte field.
      if (fits(pos, 12, end)) track->handler = fourcc(d_, pos + 8);
    } else if (type == "stts") {
      place(pos, end, track->sampleTimes, track->sampleTimesEnd);
      sampleTimes(pos, end, *track);
    } else if (type == "ctts") {
      place(pos, end, track->compositionOffsets, track->compositionOffsetsEnd);
      track->signedOffsets = d_[pos] == 1;
    } else if (type == "stsz" || type == "stz2") {
      // Both types have the sample count at the same place, but the entries of stz2 are packed
      // differently, so only the table of stsz is placed and summed.
      if (fits(pos, 12, end)) track->samples = be(d_, pos + 8, 4);
      if (type == "stsz") {
        place(pos, end, track->sampleSizes, track->sampleSizesEnd);
        sampleBytes(pos, end, *track);
      }
    } else if (type == "avcC" || type == "hvcC") {
      // The first usable record wins. videoRecord sets hasRecord only when the payload is long
      // enough, so a record that is too short leaves the way open for a later one.
      if (!track->hasRecord) videoRecord(type, pos, end, *track);
    } else if (type == "esds") {
      if (!track->hasRecord) audioRecord(pos, end, *track);
    } else if (type == "stco" || type == "co64") {
      place(pos, end, track->chunkOffsets, track->chunkOffsetsEnd);
      // Tells sampleOutside whether the chunk offsets are 8 or 4 bytes wide.
      track->offsets64 = type == "co64";
    } else if (type == "stsc") {
      place(pos, end, track->sampleToChunk, track->sampleToChunkEnd);
    } else if (type == "stsd") {
      // Version, flags and the entry count take 8 bytes. The count is not consulted: entries are
      // read up to the end of the box.
      if (fits(pos, 8, end)) walkEntries(pos + 8, end, depth + 1, info_.tracks.size() - 1);
    }
  }

  void brands(uint64_t pos, uint64_t end) {
    if (!fits(pos, 8, end)) return;
    info_.hasBrands = true;
    info_.majorBrand = fourcc(d_, pos);
    info_.minorVersion = static_cast<uint32_t>(be(d_, pos + 4, 4));
    // The rest of the box is a list of 4-byte codes; one to three bytes left over at the end are
    // dropped.
    for (uint64_t at = pos + 8; fits(at, 4, end) && info_.compatibleBrands.size() < kMaxBrands; at += 4)
      info_.compatibleBrands.push_back(fourcc(d_, at));
  }

  static std::string language(uint32_t packed) {
    // Below 0x400 the field holds a Macintosh language code, as QuickTime
    // wrote it: 0 is English, the one such code a recorder writes.
    if (packed == kMacEnglish) return "eng";
    if (packed < kFirstPackedLanguage) return {};
    std::string code;
    // Each letter is stored as its distance from 0x60. 0x55c4 splits into 21, 14 and 4, which
    // gives "und".
    for (const int shift : {10, 5, 0}) code += static_cast<char>(0x60 + (packed >> shift & 0x1f));
    return code;
  }

  // stts entries (count, delta): the total.
  void sampleTimes(uint64_t pos, uint64_t end, TrackInfo& t) {
    if (!fits(pos, 8, end)) return;
    // The count is only the file's claim; the loop also ends where the box does. Entries (100,
    // 3000) and (1, 1500) add up to 301500.
    const uint64_t entries = be(d_, pos + 4, 4);
    t.sampleTime = 0;
    for (uint64_t i = 0, at = pos + 8; i < entries && fits(at, 8, end); ++i, at += 8)
      t.sampleTime += be(d_, at, 4) * be(d_, at + 4, 4);
  }

  // Runs (count, value) of a table payload that begins with its entry count.
  template <typename Visit>
  void eachRun(uint64_t payload, uint64_t end, Visit visit) const {
    // A position of 0 stands for a table that was not met, as place() gives at least 4. visit
    // returns false to end the pass early.
    if (payload == 0 || !fits(payload, 4, end)) return;
    const uint64_t entries = be(d_, payload, 4);
    for (uint64_t i = 0, at = payload + 4; i < entries && fits(at, 8, end); ++i, at += 8)
      if (!visit(be(d_, at, 4), be(d_, at + 4, 4))) return;
  }

  // The presentation times of every sample (decoding time plus composition
  // offset) in order; the spread of the steps between them.
  void presentationSpread(TrackInfo& t) const {
    std::vector<int64_t> times;
    // A single run can claim over four billion samples, so the list is bounded by this limit and
    // by the track's own sample count.
    const uint64_t samples = std::min<uint64_t>(t.samples, kMaxSpreadSamples);
    int64_t decode = 0;
    // Each sample decodes at the sum of the deltas before it: a run of three samples of 1000 gives
    // 0, 1000 and 2000.
    eachRun(t.sampleTimes, t.sampleTimesEnd, [&](uint64_t count, uint64_t delta) {
      for (uint64_t i = 0; i < count && times.size() < samples; ++i, decode += static_cast<int64_t>(delta))
        times.push_back(decode);
      return times.size() < samples;
    });
    // Runs on across the ctts entries, so each offset meets the sample of the same index. Samples
    // beyond the last entry keep their decoding time.
    size_t sample = 0;
    eachRun(t.compositionOffsets, t.compositionOffsetsEnd, [&](uint64_t count, uint64_t value) {
      // The same 32 bits, ff ff ff ff, mean -1 in a table of signed offsets and 4294967295 in the
      // other kind.
      const int64_t offset = t.signedOffsets ? static_cast<int32_t>(value) : static_cast<int64_t>(value);
      for (uint64_t i = 0; i < count && sample < times.size(); ++i) times[sample++] += offset;
      return sample < times.size();
    });
    // Reordered frames are not presented in the order they are decoded. Decoding times 0, 1000,
    // 2000 with offsets 1000, 2000, 0 give 1000, 3000, 2000; sorted, both steps are 1000.
    std::sort(times.begin(), times.end());
    for (size_t i = 1; i < times.size(); ++i) {
      const auto step = static_cast<uint64_t>(times[i] - times[i - 1]);
      // The first step sets both ends of the range, whatever the fields held. With fewer than two
      // samples they are left alone.
      t.shortestSample = i == 1 ? step : std::min(t.shortestSample, step);
      t.longestSample = i == 1 ? step : std::max(t.longestSample, step);
    }
  }

  void sampleBytes(uint64_t pos, uint64_t end, TrackInfo& t) {
    if (!fits(pos, 12, end)) return;
    const uint64_t fixed = be(d_, pos + 4, 4), count = be(d_, pos + 8, 4);
    // A size other than 0 holds for all samples, and no table of sizes follows it.
    if (fixed != 0) {
      t.sampleBytes = fixed * count;
      return;
    }
    t.sampleBytes = 0;
    for (uint64_t i = 0, at = pos + 12; i < count && fits(at, 4, end); ++i, at += 4) t.sampleBytes += be(d_, at, 4);
  }

  // avcC: version, profile_idc, constraint flags, level_idc. hvcC: version,
  // profile space (2 bits), tier (1) and profile_idc (5), 32 compatibility
  // flags, 48 bits of constraint flags, level_idc.
  void videoRecord(const std::string& type, uint64_t pos, uint64_t end, TrackInfo& t) {
    if (type == "avcC" && fits(pos, 4, end)) {
      t.hasRecord = true;
      t.profileIdc = d_[pos + 1];
      t.constraints = d_[pos + 2];
      t.level = d_[pos + 3];
    } else if (type == "hvcC" && fits(pos, 13, end)) {
      // The level is the thirteenth byte: 1 + 1 + 4 + 6 bytes come before it.
      t.hasRecord = true;
      // The byte 0x22, for example, is profile space 0, the high tier and profile 2.
      t.profileSpace = d_[pos + 1] >> 6;
      t.highTier = (d_[pos + 1] & 0x20) != 0;
      t.profileIdc = d_[pos + 1] & 0x1f;
      t.compatibility = static_cast<uint32_t>(be(d_, pos + 2, 4));
      t.level = d_[pos + 12];
    }
  }

  // A descriptor of the expected tag at p: moves p to its payload and gives
  // the payload's end.
  bool descriptor(uint64_t& p, uint64_t end, uint8_t tag, uint64_t& payloadEnd) const {
    // With another tag p stays where it was; with a length that is cut off it has already moved.
    if (!fits(p, 1, end) || d_[p] != tag) return false;
    ++p;
    uint64_t length = 0;
    for (int i = 0; i < kMaxLengthBytes; ++i) {
      if (!fits(p, 1, end)) return false;
      const uint8_t b = d_[p++];
      // Seven bits per byte, the highest first, with the top bit set while more follow. 81 00 is
      // 128, and 80 80 80 22 is a padded 34.
      length = length << 7 | (b & 0x7f);
      if ((b & 0x80) == 0) break;
    }
    // A descriptor that claims more than its parent holds is cut to the parent's end.
    payloadEnd = std::min(end, p + length);
    return true;
  }

  // esds: the ES descriptor, the decoder configuration descriptor with the
  // object type indication, and the audio object type that opens the
  // decoder specific information.
  void audioRecord(uint64_t pos, uint64_t end, TrackInfo& t) {
    uint64_t p = pos + 4, esEnd = 0, configEnd = 0, specificEnd = 0;
    // The first 4 bytes are version and flags of the box. The ES descriptor opens with a 2-byte ID
    // and the flags byte read next.
    if (!fits(pos, 4, end) || !descriptor(p, end, kEsDescriptor, esEnd) || !fits(p, 3, esEnd)) return;
    const uint8_t flags = d_[p + 2];
    p += 3;
    if (flags & 0x80) p += 2;                                 // depends on another stream
    if ((flags & 0x40) && fits(p, 1, esEnd)) p += 1 + d_[p];  // URL
    if (flags & 0x20) p += 2;                                 // OCR stream
    // The optional fields may have moved p beyond esEnd; fits() inside descriptor() turns that
    // down.
    if (!descriptor(p, esEnd, kDecoderConfigDescriptor, configEnd) || !fits(p, 13, configEnd)) return;
    // From here on the record counts as found, even when the decoder specific information turns
    // out to be missing and audioObjectType is not set.
    t.hasRecord = true;
    t.objectTypeIndication = d_[p];
    // The object type, the stream type byte, the buffer size (3 bytes) and two bit rates (4 each)
    // make 13 bytes before the nested descriptor.
    p += 13;
    if (!descriptor(p, configEnd, kDecoderSpecificInfo, specificEnd) || !fits(p, 1, specificEnd)) return;
    t.audioObjectType = d_[p] >> 3;
    // 31 in the first five bits is an escape: the type is 32 plus the next six bits. The bytes f8
    // e0 give 32 + 7 = 39.
    if (t.audioObjectType == 31 && fits(p, 2, specificEnd))
      t.audioObjectType = 32 + ((d_[p] & 0x07) << 3 | d_[p + 1] >> 5);
  }

  // A full box's payload after version and flags.
  void place(uint64_t pos, uint64_t end, uint64_t& at, uint64_t& atEnd) {
    // When even version and flags are cut off, both positions keep their earlier values.
    if (!fits(pos, 4, end)) return;
    at = pos + 4;
    atEnd = end;
  }

  // mvhd and mdhd: version 0 holds 32-bit times, version 1 64-bit ones.
  void timeFields(uint64_t pos, uint64_t end, uint32_t& timescale, uint64_t& duration) {
    if (!fits(pos, 4, end)) return;
    const bool v1 = d_[pos] == 1;
    // Skips the creation and modification times, two of 8 or two of 4 bytes.
    const uint64_t at = pos + 4 + (v1 ? 16 : 8);
    // A 4-byte time scale and a duration of 8 or 4 bytes; both are set or neither is.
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
    // The entries come off the list and go back one by one, each followed by the boxes found
    // inside it. That keeps children right behind their parent, as boxArray needs.
    info_.boxes.resize(first);
    for (const BoxNode& entry : entries) {
      info_.boxes.push_back(entry);
      const uint64_t entryEnd = std::min<uint64_t>(entry.offset + entry.size, end);
      const uint64_t bodyPos = entry.offset + 8;
      // Codec, picture size and sound format are those of the first entry; later entries are
      // listed and walked but do not change them.
      const bool firstEntry = &entry == &entries.front();
      // By index: walking an entry's children may grow the track list.
      TrackInfo& track = info_.tracks[trackIndex];
      if (firstEntry) track.codec = entry.type;
      uint64_t header = 0;
      if (contains(kVisualEntries, entry.type)) {
        header = kVisualEntryHeader;
        if (firstEntry && fits(bodyPos, 28, entryEnd)) {
          // Width and height come after the 8 bytes every sample entry begins with and 16 more of
          // the visual header.
          track.width = static_cast<uint32_t>(be(d_, bodyPos + 24, 2));
          track.height = static_cast<uint32_t>(be(d_, bodyPos + 26, 2));
        }
      } else if (contains(kAudioEntries, entry.type)) {
        header = kAudioEntryHeader;
        if (firstEntry && fits(bodyPos, 28, entryEnd)) {
          track.channels = static_cast<uint32_t>(be(d_, bodyPos + 16, 2));
          track.sampleBits = static_cast<uint32_t>(be(d_, bodyPos + 18, 2));
          // The rate is 16.16 fixed point: 0xbb800000 >> 16 is 48000.
          track.sampleRate = static_cast<uint32_t>(be(d_, bodyPos + 24, 4) >> 16);
        }
      }
      // The avcC, hvcC or esds box of the entry reaches body() this way. For an entry type in
      // neither list header is 0, and its children are not looked at.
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
      // Unlike in walk, the sizes 0 and 1 have no special meaning here and count as bad, so an
      // entry's header is 8 bytes long.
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
  // No time scale means no length in seconds, and a division by zero otherwise. 90000 units at
  // 30000 print as "3.000 s".
  if (timescale == 0) return "?";
  char text[32];
  std::snprintf(text, sizeof(text), "%.3f s", static_cast<double>(units) / timescale);
  return text;
}

}  // namespace

Mp4Info parseMp4(Bytes data) {
  Mp4Info info = Parser(data).run();
  // A problem found in the walk takes precedence and keeps its offset. Only a moov at file level
  // counts.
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
  // Reads a field only if it lies within its table; on false v keeps its value.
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
  // run is the next stsc entry to read, and perChunk belongs to the entry in force; both carry
  // over from chunk to chunk.
  uint64_t sample = 0, run = 0, perChunk = 0;
  for (uint64_t chunk = 1; chunk <= chunks && sample < sizes; ++chunk) {
    // stsc entries (first chunk, samples per chunk, description) in order of their first chunk.
    for (uint64_t first = 0; run < runs; ++run) {
      const uint64_t entry = t.sampleToChunk + 4 + run * 12;
      if (!at(entry, t.sampleToChunkEnd, 4, first)) return cutTable;
      // The entry starts at a later chunk, so the one before it still holds. With entries (1, 10)
      // and (5, 3), chunks 1 to 4 have 10 samples each, and 3 apply from chunk 5 on.
      if (first > chunk) break;
      if (!at(entry + 4, t.sampleToChunkEnd, 4, perChunk)) return cutTable;
    }
    uint64_t offset = 0;
    // Chunks are numbered from 1, the table from 0; the first 4 bytes are its entry count.
    if (!at(t.chunkOffsets + 4 + (chunk - 1) * offsetBytes, t.chunkOffsetsEnd, offsetBytes, offset)) return cutTable;
    for (uint64_t i = 0; i < perChunk && sample < sizes; ++i, ++sample) {
      uint64_t length = fixedSize;
      // Without a common size each sample has its own entry, behind the common size and the count
      // (8 bytes).
      if (length == 0 && !at(t.sampleSizes + 8 + sample * 4, t.sampleSizesEnd, 4, length)) return cutTable;
      // Tested by subtraction, because a 64-bit offset plus a length could wrap. In a file of 1000
      // bytes, a sample of 150 at 900 is 50 bytes short.
      if (offset > size || length > size - offset)
        return "the file is " + std::to_string(offset + length - size) + " bytes shorter than sample " +
               std::to_string(sample + 1) + " of track " + std::to_string(t.id) + " needs";
      // The samples of a chunk lie back to back, so the next one starts where this one ends.
      offset += length;
    }
  }
  return {};
}

}  // namespace

// The tests run from the plainest sign to the finest: a cut box at file level, then the place of
// moov, then other damage, and the samples last, since their tables can only be followed in a
// sound tree. Empty when none of them objects.
std::string unfinishedReason(Bytes data, const Mp4Info& info) {
  if (!info.cutBox.empty())
    return "the file is " + std::to_string(info.cutShortBy) + " bytes shorter than its \"" + info.cutBox +
           "\" box says: the recording is not finished";
  // SIZE_MAX stands for "not found". The indices are compared in place of offsets, as boxes are
  // listed in file order.
  size_t lastMdat = SIZE_MAX, lastMoov = SIZE_MAX;
  for (size_t i = 0; i < info.boxes.size(); ++i) {
    if (info.boxes[i].depth != 0) continue;
    if (info.boxes[i].type == "mdat") lastMdat = i;
    if (info.boxes[i].type == "moov") lastMoov = i;
  }
  // A moov that lies before the last mdat does not count, so a file with its index in front is
  // reported as unfinished too. Without any mdat, a moov is enough.
  if (lastMoov == SIZE_MAX || (lastMdat != SIZE_MAX && lastMoov < lastMdat))
    return "the recording is not finished: no \"moov\" box after the media data";
  if (info.malformed)
    return "the recording is not finished: byte " + std::to_string(info.errorOffset) + ": " + info.error;
  for (const TrackInfo& track : info.tracks) {
    if (std::string e = sampleOutside(data, track, data.size()); !e.empty()) return e;
  }
  return {};
}

namespace {

struct Named {
  uint32_t code;
  const char* name;
};

// Sample entry types and the codec names ffprobe gives them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kCodecNames = {{{"avc1", "h264"},
                                                                                        {"avc3", "h264"},
                                                                                        {"hvc1", "hevc"},
                                                                                        {"hev1", "hevc"},
                                                                                        {"mp4v", "mpeg4"},
                                                                                        {"s263", "h263"},
                                                                                        {"h263", "h263"},
                                                                                        {"sowt", "pcm_s16le"},
                                                                                        {"twos", "pcm_s16be"},
                                                                                        {"samr", "amr_nb"},
                                                                                        {"ac-3", "ac3"},
                                                                                        {"mp4a", "aac"}}};
// Object type indications of mp4a that are not AAC.
constexpr std::array<Named, 2> kMp4aOther = {{{0x69, "mp3"}, {0x6b, "mp3"}}};

// profile_idc of H.264, with the name when constraint_set1 (Baseline) or
// constraint_set3 (the intra profiles) is set.
struct AvcProfile {
  uint32_t idc;
  const char* name;
  // Used instead of name when flag is set in the constraint byte; null where no flag changes the
  // name.
  const char* flagged;
  uint32_t flag;
};
// constraint_set0 is the top bit of the byte, so set1 is 0x40 and set3 is 0x10.
constexpr uint32_t kConstraintSet1 = 0x40;
constexpr uint32_t kConstraintSet3 = 0x10;
constexpr std::array<AvcProfile, 11> kAvcProfiles = {{
    {66, "Baseline", "Constrained Baseline", kConstraintSet1},
    {77, "Main", nullptr, 0},
    {88, "Extended", nullptr, 0},
    {100, "High", nullptr, 0},
    {110, "High 10", "High 10 Intra", kConstraintSet3},
    {122, "High 4:2:2", "High 4:2:2 Intra", kConstraintSet3},
    {144, "High 4:4:4", nullptr, 0},
    {244, "High 4:4:4 Predictive", "High 4:4:4 Intra", kConstraintSet3},
    {44, "CAVLC 4:4:4", nullptr, 0},
    {118, "Multiview High", nullptr, 0},
    {128, "Stereo High", nullptr, 0},
}};
constexpr std::array<Named, 4> kHevcProfiles = {{{1, "Main"}, {2, "Main 10"}, {3, "Main Still Picture"}, {4, "Rext"}}};
constexpr std::array<Named, 8> kAacProfiles = {
    {{1, "Main"}, {2, "LC"}, {3, "SSR"}, {4, "LTP"}, {5, "HE-AAC"}, {23, "LD"}, {29, "HE-AACv2"}, {39, "ELD"}}};
// level_idc per level: H.264 counts tenths, H.265 thirtieths.
constexpr double kAvcLevelUnit = 10;
constexpr double kHevcLevelUnit = 30;
// 66 years with 17 leap days are 24107 days of 86400 seconds.
constexpr int64_t kSecondsFrom1904To1970 = 2082844800;

template <size_t N>
const char* nameOf(const std::array<Named, N>& table, uint32_t code) {
  for (const Named& entry : table)
    if (entry.code == code) return entry.name;
  return nullptr;
}

// mp4a is an envelope for more than AAC, so the object type from esds is asked first, if there was
// a record. An entry type missing from the table is returned as it stands.
std::string codecName(const TrackInfo& t) {
  for (const auto& [entry, name] : kCodecNames) {
    if (entry != t.codec) continue;
    if (entry == "mp4a" && t.hasRecord)
      if (const char* other = nameOf(kMp4aOther, t.objectTypeIndication)) return other;
    return std::string(name);
  }
  return t.codec;
}

// Goes by the codec name and not the sample entry, so an mp4a track that turned out to be mp3 gets
// no profile.
std::string profileName(const TrackInfo& t, const std::string& codec) {
  if (!t.hasRecord) return {};
  if (codec == "h264") {
    // 66 with constraints 0x40 is "Constrained Baseline"; without that bit it is "Baseline".
    for (const AvcProfile& p : kAvcProfiles)
      if (p.idc == t.profileIdc) return p.flagged != nullptr && (t.constraints & p.flag) ? p.flagged : p.name;
    return "profile " + std::to_string(t.profileIdc);
  }
  if (codec == "hevc") {
    // A profile_idc of 0 leaves the profile to the compatibility flags
    // (flag j is bit 31 - j).
    uint32_t idc = t.profileIdc;
    // The lowest flag set wins: 0x60000000 has flags 1 and 2 and gives 1, "Main". Flag 0 is not
    // looked at.
    for (uint32_t j = 1; idc == 0 && j < 32; ++j)
      if (t.compatibility >> (31 - j) & 1) idc = j;
    if (const char* name = nameOf(kHevcProfiles, idc)) return name;
    return "profile " + std::to_string(idc);
  }
  if (codec == "aac" && t.audioObjectType != 0) {
    if (const char* name = nameOf(kAacProfiles, t.audioObjectType)) return name;
    return "object type " + std::to_string(t.audioObjectType);
  }
  return {};
}

std::string levelText(const TrackInfo& t, const std::string& codec) {
  if (t.level == kNoLevel) return {};
  if (codec == "h264") {
    // Level 1b: level_idc 9, or 11 with constraint_set3 in the profiles below High.
    if (t.level == 9 || (t.level == 11 && (t.constraints & kConstraintSet3) && t.profileIdc < 100)) return "1b";
    // level_idc 31 prints as "3.1" and 40 as "4".
    return decimalText(t.level / kAvcLevelUnit, 1);
  }
  // level_idc 93 is 3.1, and 120 is 4.
  if (codec == "hevc") return decimalText(t.level / kHevcLevelUnit, 1) + (t.highTier ? ", High tier" : ", Main tier");
  return {};
}

std::string trackType(const TrackInfo& t) {
  return t.handler == "vide" ? "video" : t.handler == "soun" ? "audio" : t.handler;
}

}  // namespace

// The codec has to be named before the profile, which depends on it.
TrackSummary summarizeTrack(const TrackInfo& t) {
  TrackSummary s;
  s.type = trackType(t);
  s.codec = codecName(t);
  s.profile = profileName(t, s.codec);
  // Without a time scale neither rate can be worked out, and both keep their defaults. With one of
  // 90000, 1250000 bytes over 900000 units (10 s) make 1000000 bit/s.
  if (t.timescale == 0) return s;
  if (t.sampleTime != 0 && s.type == "video") {
    // 300 samples over 300300 units at 30000 give 29.97. The long double factor keeps the product
    // from overflowing 64 bits.
    s.frameRate = static_cast<double>(t.samples * static_cast<long double>(t.timescale) / t.sampleTime);
    // Steps that differ by one unit of the time scale are one rate rounded
    // to it (30 fps in milliseconds: 33, 33, 34).
    s.constantFrameRate = t.longestSample - t.shortestSample <= 1;
  }
  // Over the track's duration as its header gives it, as players show it.
  if (const uint64_t units = t.duration != 0 ? t.duration : t.sampleTime; units != 0)
    s.bitRate = static_cast<uint64_t>(t.sampleBytes * 8.0L * t.timescale / units + 0.5L);
  return s;
}

std::string isoTime(uint64_t secondsSince1904) {
  // 0 is taken as "no time given", not as the first second of 1904.
  if (secondsSince1904 == 0) return {};
  // Signed, so that times before 1970 come out negative: 2082844800 gives 1970-01-01T00:00:00Z.
  const int64_t sinceEpoch = static_cast<int64_t>(secondsSince1904) - kSecondsFrom1904To1970;
  const std::time_t when = static_cast<std::time_t>(sinceEpoch);
  std::tm utc{};
  // gmtime_r gives null for a year that does not fit into tm, which a damaged file can ask for.
  if (gmtime_r(&when, &utc) == nullptr) return {};
  char text[40];
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string formatInfo(const Mp4Info& info) {
  std::string out;
  if (info.hasBrands) {
    out += "brands: " + info.majorBrand + " (version " + std::to_string(info.minorVersion) + ")";
    if (!info.compatibleBrands.empty()) {
      out += ", compatible";
      for (const std::string& brand : info.compatibleBrands) out += " " + brand;
    }
    out += "\n";
  }
  if (const std::string created = isoTime(info.creationTime); !created.empty()) out += "created: " + created + "\n";
  out += "boxes:\n";
  // Wide enough for the deepest box the parser lists: an indent of 52, a type of 16 characters
  // when all four bytes are escaped, and two numbers of up to 20 digits.
  char line[160];
  for (const BoxNode& box : info.boxes) {
    // The type column narrows as the indent grows, so the offsets line up down to depth 6; below
    // that it stays 4 wide and the line shifts right.
    std::snprintf(line, sizeof(line), "  %*s%-*s offset %12llu  size %12llu\n", static_cast<int>(box.depth * 2), "",
                  static_cast<int>(std::max<uint32_t>(4, 16 - std::min<uint32_t>(box.depth * 2, 12))), box.type.c_str(),
                  static_cast<unsigned long long>(box.offset), static_cast<unsigned long long>(box.size));
    out += line;
  }
  if (info.movieTimescale != 0) out += "movie: " + seconds(info.movieDuration, info.movieTimescale) + "\n";
  out += "tracks:\n";
  for (const TrackInfo& t : info.tracks) {
    const TrackSummary sum = summarizeTrack(t);
    std::string facts;
    if (t.handler == "vide")
      facts = std::to_string(t.width) + "x" + std::to_string(t.height);
    else if (t.handler == "soun")
      facts = std::to_string(t.sampleRate) + " Hz, " + std::to_string(t.channels) + " ch";
    out += "  track " + std::to_string(t.id) + ": " + (sum.type.empty() ? "?" : sum.type) + " " +
           (t.codec.empty() ? "?" : t.codec) + (facts.empty() ? "" : ", " + facts) + ", " + std::to_string(t.samples) +
           " samples, " + seconds(t.duration, t.timescale) + "\n";
    std::string details = "codec " + sum.codec;
    if (!sum.profile.empty()) details += ", profile " + sum.profile;
    if (const std::string level = levelText(t, sum.codec); !level.empty()) details += ", level " + level;
    if (sum.frameRate > 0)
      details +=
          ", " + decimalText(sum.frameRate, 3) + " fps (" + (sum.constantFrameRate ? "constant" : "variable") + ")";
    if (sum.bitRate > 0) details += ", " + decimalText(sum.bitRate / 1000.0, 1) + " kbit/s";
    details += ", timescale " + std::to_string(t.timescale);
    details += ", language " + (t.language.empty() ? std::string("none") : t.language);
    out += "    " + details + "\n";
  }
  if (info.hasMeta) {
    size_t lines = static_cast<size_t>(std::count(info.metaText.begin(), info.metaText.end(), '\n'));
    out += "meta: " + std::to_string(info.metaText.size()) + " bytes, " + std::to_string(lines) + " lines\n";
  }
  return out;
}

namespace {

// Members of one JSON object, written in order.
class JsonObject {
 public:
  // valueText goes in as it stands and must already be JSON; text() is the one that quotes. The
  // opening brace comes with the first member.
  JsonObject& add(std::string_view name, const std::string& valueText) {
    text_ += (text_.empty() ? "{" : ",") + jsonString(name) + ":" + valueText;
    return *this;
  }
  JsonObject& text(std::string_view name, const std::string& value) {
    // An empty string means that the value is not known, and is written as null.
    return add(name, value.empty() ? "null" : jsonString(value));
  }
  // A count the file gives, or null when it gives none (0).
  JsonObject& count(std::string_view name, uint64_t value, bool known) {
    return add(name, known ? jsonNumber(value) : "null");
  }
  std::string done() const { return text_.empty() ? "{}" : text_ + "}"; }

 private:
  std::string text_;
};

std::string secondsJson(uint64_t units, uint32_t timescale) {
  return timescale == 0 ? "null" : jsonNumber(static_cast<double>(units) / timescale);
}

// The boxes from index i on that lie at depth and below, as an array.
std::string boxArray(const std::vector<BoxNode>& boxes, size_t& i, uint32_t depth) {
  std::string out = "[";
  // i is shared with the calls for the children. Each call takes boxes while they lie at its own
  // depth and leaves i at the first one that does not, where the caller goes on. Depths 0, 1, 2,
  // 1, 0 make two boxes at the top, the first with two children.
  while (i < boxes.size() && boxes[i].depth == depth) {
    const BoxNode& box = boxes[i++];
    if (out.size() > 1) out += ",";
    JsonObject o;
    o.add("type", jsonString(box.type)).add("offset", jsonNumber(box.offset)).add("size", jsonNumber(box.size));
    // Children directly follow their parent in the list, so a deeper box here belongs to the one
    // just taken.
    if (i < boxes.size() && boxes[i].depth > depth) o.add("children", boxArray(boxes, i, depth + 1));
    out += o.done();
  }
  return out + "]";
}

std::string trackJson(const TrackInfo& t) {
  const TrackSummary sum = summarizeTrack(t);
  const bool video = sum.type == "video", audio = sum.type == "audio";
  JsonObject o;
  o.count("id", t.id, true).text("type", sum.type).text("codec", sum.codec).text("sample_entry", t.codec);
  // The cast of kNoLevel does no harm: known is false then, and null is written.
  o.text("profile", sum.profile).count("level", static_cast<uint64_t>(t.level), t.level != kNoLevel);
  o.count("width", t.width, video).count("height", t.height, video);
  o.add("frame_rate", video && sum.frameRate > 0 ? jsonNumber(sum.frameRate) : "null");
  // null, not false, when there is no frame rate to judge.
  o.add("constant_frame_rate", video && sum.frameRate > 0 ? (sum.constantFrameRate ? "true" : "false") : "null");
  o.count("bit_rate", sum.bitRate, sum.bitRate != 0).count("timescale", t.timescale, t.timescale != 0);
  o.text("language", t.language)
      .count("samples", t.samples, true)
      .add("duration", secondsJson(t.duration, t.timescale));
  o.count("sample_rate", t.sampleRate, audio).count("channels", t.channels, audio);
  return o.done();
}

}  // namespace

std::string formatInfoJson(const Mp4Info& info) {
  JsonObject brands;
  std::string compatible = "[";
  for (const std::string& brand : info.compatibleBrands)
    compatible += (compatible.size() > 1 ? "," : "") + jsonString(brand);
  // The cast picks an overload: a plain uint32_t converts equally well to double and to uint64_t,
  // and the call would be ambiguous.
  brands.text("major", info.majorBrand).add("minor_version", jsonNumber(uint64_t{info.minorVersion}));
  brands.add("compatible", compatible + "]");
  size_t first = 0;
  std::string tracks = "[";
  for (const TrackInfo& t : info.tracks) tracks += (tracks.size() > 1 ? "," : "") + trackJson(t);
  JsonObject o;
  // The brands object is built in any case but written only when an ftyp box was read.
  o.add("brands", info.hasBrands ? brands.done() : "null").text("creation_time", isoTime(info.creationTime));
  o.add("duration", secondsJson(info.movieDuration, info.movieTimescale));
  o.add("boxes", boxArray(info.boxes, first, 0)).add("tracks", tracks + "]");
  return o.done() + "\n";
}

}  // namespace mp4rec
