// A small box parser for checking the files the muxer writes.
#ifndef MP4MUX_TESTS_SUPPORT_MP4_PARSE_H
#define MP4MUX_TESTS_SUPPORT_MP4_PARSE_H

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mp4 {

struct Box {
  std::string type;
  uint64_t u64Offset = 0;  // of the size field
  uint64_t u64Size = 0;    // whole box, header included
  uint32_t u32Header = 8;  // 16 with a 64-bit size
  std::vector<Box> children;

  uint64_t payload() const { return u64Offset + u32Header; }
  uint64_t end() const { return u64Offset + u64Size; }
};

// The boxes of bytes [begin, end), descending into the containers of a
// movie (moov, trak, mdia, minf, dinf, stbl, udta, stsd and the sample
// entries). Throws on a size that does not fit its parent.
std::vector<Box> parseBoxes(std::span<const uint8_t> file, uint64_t u64Begin, uint64_t u64End);
std::vector<Box> parseFile(std::span<const uint8_t> file);

// A path of types separated by '/', with an optional [n] for the n-th box
// of that type among its siblings: "moov/trak[1]/mdia/minf/stbl/stts".
const Box* find(const std::vector<Box>& boxes, std::string_view path);
const Box& get(const std::vector<Box>& boxes, std::string_view path);  // throws when absent
std::vector<const Box*> findAll(const std::vector<Box>& boxes, std::string_view type);

uint8_t be8(std::span<const uint8_t> file, uint64_t u64Offset);
uint16_t be16(std::span<const uint8_t> file, uint64_t u64Offset);
uint32_t be32(std::span<const uint8_t> file, uint64_t u64Offset);
uint64_t be64(std::span<const uint8_t> file, uint64_t u64Offset);
std::vector<uint8_t> bytes(std::span<const uint8_t> file, uint64_t u64Offset, uint64_t u64Length);

using Run = std::pair<uint32_t, uint32_t>;  // sample count, value

// Entries of stts or ctts.
std::vector<Run> runs(std::span<const uint8_t> file, const Box& box);
// Entries of stco, co64, stsz (sample_size 0) or stss.
std::vector<uint64_t> entries(std::span<const uint8_t> file, const Box& box);
// Sum of the counts of a run table.
uint64_t runSamples(const std::vector<Run>& table);

}  // namespace mp4

#endif
