/*
 * Checks a finished MP4 file by following its sample tables the way a player would, and returns
 * the first contradiction as text. The top level is checked first, then each track: sample counts
 * are compared with stsz, and the chunk runs are walked to add up where every chunk ends.
 * Malformed boxes surface as exceptions from the parser or the stsc reader and are turned into the
 * same kind of text, so a caller handles one form of result.
 */
#include "mp4_check.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <vector>

#include "support/mp4_parse.h"

namespace fuzz {
namespace {

struct Chunk {
  uint32_t u32FirstChunk;
  uint32_t u32SamplesPerChunk;
};

// After 4 bytes of version and flags and a 4-byte count come entries of 12 bytes; the third field
// of each is not read. The count must fill the box exactly, so two entries need a payload of 32
// bytes. The product is taken in 64 bits so that a huge count cannot wrap and pass, and this test
// comes before anything is stored.
std::vector<Chunk> stscEntries(std::span<const uint8_t> file, const mp4::Box& box) {
  const uint32_t n = mp4::be32(file, box.payload() + 4);
  if (box.payload() + 8 + uint64_t{n} * 12 != box.end()) throw std::runtime_error("stsc size");
  std::vector<Chunk> out;
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t at = box.payload() + 8 + uint64_t{i} * 12;
    out.push_back({mp4::be32(file, at), mp4::be32(file, at + 4)});
  }
  return out;
}

std::string checkTrack(std::span<const uint8_t> file, const mp4::Box& trak, const mp4::Box& mdat, size_t index) {
  const std::string t = "track " + std::to_string(index) + ": ";
  const mp4::Box* stbl = mp4::find(trak.children, "mdia/minf/stbl");
  if (stbl == nullptr) return t + "no stbl";
  const mp4::Box* stsz = mp4::find(stbl->children, "stsz");
  const mp4::Box* stts = mp4::find(stbl->children, "stts");
  const mp4::Box* stsc = mp4::find(stbl->children, "stsc");
  const mp4::Box* stco = mp4::find(stbl->children, "stco");
  const mp4::Box* co64 = mp4::find(stbl->children, "co64");
  const mp4::Box* ctts = mp4::find(stbl->children, "ctts");
  const mp4::Box* stss = mp4::find(stbl->children, "stss");
  if (stsz == nullptr || stts == nullptr || stsc == nullptr) return t + "stsz, stts or stsc missing";
  // True when both are present or both are missing; the code below relies on having exactly one.
  if ((stco == nullptr) == (co64 == nullptr)) return t + "not exactly one of stco and co64";

  const std::vector<uint64_t> sizes = mp4::entries(file, *stsz);
  const uint64_t n = sizes.size();
  if (mp4::runSamples(mp4::runs(file, *stts)) != n) return t + "stts and stsz sample counts differ";
  if (ctts != nullptr && mp4::runSamples(mp4::runs(file, *ctts)) != n) return t + "ctts and stsz sample counts differ";
  if (stss != nullptr) {
    uint64_t last = 0;
    for (uint64_t s : mp4::entries(file, *stss)) {
      // Starting from 0 with a strict comparison refuses entry 0, repeated entries and falling
      // ones alike, since samples are numbered from 1.
      if (s <= last || s > n) return t + "stss entry out of order or past the last sample";
      last = s;
    }
  }

  const std::vector<uint64_t> offsets = mp4::entries(file, stco != nullptr ? *stco : *co64);
  const std::vector<Chunk> runs = stscEntries(file, *stsc);
  // An entry whose first chunk lies past the last names no samples: a track
  // without samples keeps its one stsc entry.
  uint64_t sample = 0;
  for (size_t r = 0; r < runs.size(); ++r) {
    const uint64_t first = runs[r].u32FirstChunk;
    // A run lasts until the chunk before the next run's first, and the last run until the final
    // chunk. First chunks 1 and 4 with 6 offsets cover chunks 1 to 3 and 4 to 6.
    const uint64_t next = r + 1 < runs.size() ? uint64_t{runs[r + 1].u32FirstChunk} - 1 : offsets.size();
    const uint64_t last = std::min<uint64_t>(next, offsets.size());
    // If the next first_chunk is 0, next wraps to the largest value and next + 1 comes back to 0,
    // so the order test still catches it. Two equal first chunks pass, and the earlier run then
    // covers no chunks.
    if (first < 1 || (r + 1 < runs.size() && first > next + 1)) return t + "stsc first_chunk out of order";
    if (r == 0 && first != 1) return t + "stsc does not start at chunk 1";
    for (uint64_t c = first; c <= last; ++c) {
      uint64_t end = offsets[c - 1];
      if (end < mdat.payload()) return t + "chunk " + std::to_string(c) + " before mdat's data";
      for (uint32_t k = 0; k < runs[r].u32SamplesPerChunk; ++k) {
        // Also bounds the loop: a samples-per-chunk value in the billions stops as soon as the
        // sizes run out.
        if (sample >= n) return t + "stsc names more samples than stsz";
        end += sizes[sample++];
      }
      if (end > mdat.end()) return t + "chunk " + std::to_string(c) + " reaches past mdat";
    }
  }
  if (sample != n) return t + "stsc with stco/co64 names fewer samples than stsz";
  return {};
}

}  // namespace

std::string checkMp4(std::span<const uint8_t> file) {
  try {
    const std::vector<mp4::Box> boxes = mp4::parseFile(file);
    if (boxes.empty() || boxes[0].type != "ftyp") return "file does not start with ftyp";
    if (mp4::findAll(boxes, "mdat").size() != 1 || mp4::findAll(boxes, "moov").size() != 1) {
      return "not exactly one mdat and one moov";
    }
    const mp4::Box& mdat = mp4::get(boxes, "mdat");
    const mp4::Box& moov = mp4::get(boxes, "moov");
    if (mp4::find(moov.children, "mvhd") == nullptr) return "moov without mvhd";
    size_t index = 0;
    for (const mp4::Box* trak : mp4::findAll(moov.children, "trak")) {
      // The index is raised before the call, so messages number tracks from 1. The first faulty
      // track ends the check.
      if (std::string err = checkTrack(file, *trak, mdat, ++index); !err.empty()) return err;
    }
    return {};
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace fuzz
