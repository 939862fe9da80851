/*
 * Turns the bytes of an MP4 file into a tree of boxes and decodes integers and tables from it.
 * parseBoxes walks one byte range and calls itself for the boxes that childOffset knows to hold
 * others. The tree keeps types and positions but no payload, so the readers need the same file
 * bytes again. find, get and findAll locate a box, and runs and entries then decode its table.
 * Reads past the file, ill-fitting sizes and wrong entry counts throw.
 */
#include "support/mp4_parse.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace mp4 {
namespace {

constexpr std::array<std::string_view, 8> kContainers = {"moov", "trak", "mdia", "minf",
                                                         "dinf", "stbl", "udta", "edts"};
constexpr std::array<std::string_view, 9> kVisualEntries = {"avc1", "avc3", "hvc1", "hev1", "mp4v",
                                                            "s263", "h263", "H263", "S263"};
constexpr std::array<std::string_view, 8> kAudioEntries = {"mp4a", "sowt", "twos", "samr",
                                                           "sawb", "ac-3", "sqcp", "sevc"};
// Bytes from a video sample entry's header to its first child box: 8 common to sample entries,
// then 70 of video fields. Audio has 20 after the same 8.
constexpr uint64_t kVisualEntryFields = 78;
constexpr uint64_t kAudioEntryFields = 28;
constexpr uint64_t kFullBoxAndCount = 8;

bool contains(std::span<const std::string_view> set, std::string_view type) {
  return std::find(set.begin(), set.end(), type) != set.end();
}

// Where the child boxes of a box start, or 0 for a leaf.
uint64_t childOffset(const Box& box) {
  if (contains(kContainers, box.type)) return box.payload();
  // Version, flags and an entry count precede the children here: for an stsd at offset 100 the
  // payload is at 108 and the first entry at 116.
  if (box.type == "stsd" || box.type == "dref") return box.payload() + kFullBoxAndCount;
  if (contains(kVisualEntries, box.type)) return box.payload() + kVisualEntryFields;
  if (contains(kAudioEntries, box.type)) return box.payload() + kAudioEntryFields;
  return 0;
}

void need(std::span<const uint8_t> file, uint64_t u64Offset, uint64_t n) {
  if (u64Offset + n > file.size()) throw std::runtime_error("read past the end of the file");
}

}  // namespace

uint8_t be8(std::span<const uint8_t> file, uint64_t u64Offset) {
  need(file, u64Offset, 1);
  return file[u64Offset];
}

uint16_t be16(std::span<const uint8_t> file, uint64_t u64Offset) {
  return static_cast<uint16_t>((be8(file, u64Offset) << 8) | be8(file, u64Offset + 1));
}

uint32_t be32(std::span<const uint8_t> file, uint64_t u64Offset) {
  return (static_cast<uint32_t>(be16(file, u64Offset)) << 16) | be16(file, u64Offset + 2);
}

uint64_t be64(std::span<const uint8_t> file, uint64_t u64Offset) {
  return (static_cast<uint64_t>(be32(file, u64Offset)) << 32) | be32(file, u64Offset + 4);
}

std::vector<uint8_t> bytes(std::span<const uint8_t> file, uint64_t u64Offset, uint64_t u64Length) {
  need(file, u64Offset, u64Length);
  return {file.begin() + static_cast<std::ptrdiff_t>(u64Offset),
          file.begin() + static_cast<std::ptrdiff_t>(u64Offset + u64Length)};
}

std::vector<Box> parseBoxes(std::span<const uint8_t> file, uint64_t u64Begin, uint64_t u64End) {
  std::vector<Box> boxes;
  uint64_t pos = u64Begin;
  while (pos + 8 <= u64End) {
    Box box;
    box.u64Offset = pos;
    box.u64Size = be32(file, pos);
    const auto raw = bytes(file, pos + 4, 4);
    box.type.assign(raw.begin(), raw.end());
    // A size of 1 announces a 64-bit size behind the type, which moves the payload to 16 bytes in;
    // 0 means the box fills the rest of the range. Both must be resolved before the check below,
    // which would reject the raw values.
    if (box.u64Size == 1) {
      box.u64Size = be64(file, pos + 8);
      box.u32Header = 16;
    } else if (box.u64Size == 0) {
      box.u64Size = u64End - pos;
    }
    if (box.u64Size < box.u32Header || box.end() > u64End) {
      throw std::runtime_error("box " + box.type + " does not fit its parent");
    }
    const uint64_t u64Children = childOffset(box);
    // A box too short for its fixed fields stays a leaf: in a 12-byte stsd the children would
    // start at byte 16.
    if (u64Children != 0 && u64Children <= box.end()) box.children = parseBoxes(file, u64Children, box.end());
    pos = box.end();
    boxes.push_back(std::move(box));
  }
  if (pos != u64End) throw std::runtime_error("trailing bytes after the last box");
  return boxes;
}

std::vector<Box> parseFile(std::span<const uint8_t> file) { return parseBoxes(file, 0, file.size()); }

// The result points into the given tree and is valid only as long as that tree lives unchanged.
const Box* find(const std::vector<Box>& boxes, std::string_view path) {
  const size_t slash = path.find('/');
  std::string_view head = path.substr(0, slash);
  size_t index = 0;
  if (const size_t bracket = head.find('['); bracket != std::string_view::npos) {
    index = std::stoul(std::string(head.substr(bracket + 1)));
    head = head.substr(0, bracket);
  }
  for (const Box& box : boxes) {
    if (box.type != head) continue;
    // Counts down over siblings of the type: for trak[1] the first is passed over, index drops to
    // 0 and the second is taken.
    if (index-- != 0) continue;
    if (slash == std::string_view::npos) return &box;
    // The choice is final: when this sibling lacks the rest of the path, later ones are not tried.
    return find(box.children, path.substr(slash + 1));
  }
  return nullptr;
}

const Box& get(const std::vector<Box>& boxes, std::string_view path) {
  const Box* box = find(boxes, path);
  if (box == nullptr) throw std::runtime_error("no box " + std::string(path));
  return *box;
}

// Lists a parent before its children and siblings in file order, so per-track tables come out in
// track order.
std::vector<const Box*> findAll(const std::vector<Box>& boxes, std::string_view type) {
  std::vector<const Box*> out;
  for (const Box& box : boxes) {
    if (box.type == type) out.push_back(&box);
    for (const Box* child : findAll(box.children, type)) out.push_back(child);
  }
  return out;
}

std::vector<Run> runs(std::span<const uint8_t> file, const Box& box) {
  const uint32_t count = be32(file, box.payload() + 4);
  // Checked before the loop, so a wrong count cannot drive it: 2 entries need a payload of exactly
  // 8 + 2 * 8 = 24 bytes.
  if (box.payload() + 8 + static_cast<uint64_t>(count) * 8 != box.end()) {
    throw std::runtime_error(box.type + " entry count does not match its size");
  }
  std::vector<Run> out;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t at = box.payload() + 8 + static_cast<uint64_t>(i) * 8;
    out.emplace_back(be32(file, at), be32(file, at + 4));
  }
  return out;
}

std::vector<uint64_t> entries(std::span<const uint8_t> file, const Box& box) {
  uint64_t first = box.payload() + 8;
  uint32_t width = 4;
  if (box.type == "co64") width = 8;
  // stsz has its sample_size ahead of the count. With the payload at 100, the count is at 108 and
  // the entries start at 112, so the count still lies 4 bytes before first.
  if (box.type == "stsz") {
    if (be32(file, box.payload() + 4) != 0) throw std::runtime_error("constant sample size");
    first += 4;
  }
  const uint32_t count = be32(file, first - 4);
  if (first + static_cast<uint64_t>(count) * width != box.end()) {
    throw std::runtime_error(box.type + " entry count does not match its size");
  }
  std::vector<uint64_t> out;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t at = first + static_cast<uint64_t>(i) * width;
    out.push_back(width == 8 ? be64(file, at) : be32(file, at));
  }
  return out;
}

uint64_t runSamples(const std::vector<Run>& table) {
  uint64_t n = 0;
  for (const Run& run : table) n += run.first;
  return n;
}

}  // namespace mp4
