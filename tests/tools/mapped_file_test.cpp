/*
 * Compares two ways of reading a file, a mapping seen as one span and ranged reads into a buffer,
 * with the same bytes loaded by readFile or held in memory. Failures show through ok() and
 * error(), so each test asserts ok() before it uses the contents of a good file. Moves must hand
 * over the mapping or the open file and leave the source empty or refusing. The release test also
 * asks the kernel, through /proc/self/smaps, how much of the mapping is resident.
 */
#include "es/mapped_file.h"
#include "es/byte_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "es_test_util.h"

namespace mp4rec::test {
namespace {

TEST(MappedFile, MapsWholeFile) {
  const std::string path = fixturePath("h264_main.264");
  MappedFile file(path);
  ASSERT_TRUE(file.ok()) << file.error();
  const std::vector<uint8_t> expected = readFile(path);
  // The sizes must match first: std::equal takes only the start of expected and would read past
  // its end if the mapping were longer.
  ASSERT_EQ(file.size(), expected.size());
  EXPECT_TRUE(std::equal(file.data().begin(), file.data().end(), expected.begin()));
}

TEST(MappedFile, FailuresAndEmptyFile) {
  TempDir dir;
  EXPECT_FALSE(MappedFile(dir.path() + "/missing").ok());
  EXPECT_FALSE(MappedFile(dir.path() + "/missing").error().empty());
  EXPECT_FALSE(MappedFile(dir.path()).ok());

  writeFile(dir.path() + "/empty", {});
  MappedFile empty(dir.path() + "/empty");
  EXPECT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_TRUE(empty.data().empty());
  // Nothing is mapped here, so an offset past the end has to be accepted without effect.
  empty.releaseBefore(100);
}

TEST(MappedFile, MoveHandsOverMapping) {
  MappedFile a(fixturePath("pcm_16k_mono.wav"));
  ASSERT_TRUE(a.ok());
  const uint8_t* base = a.data().data();
  MappedFile b(std::move(a));
  EXPECT_EQ(b.data().data(), base);
  EXPECT_TRUE(a.data().empty());
  MappedFile c;
  c = std::move(b);
  EXPECT_EQ(c.data().data(), base);
  EXPECT_EQ(c.data()[0], 'R');
}

// Resident size of the mapping that starts at base, from /proc/self/smaps.
long residentKib(const void* base) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  const auto start = reinterpret_cast<uintptr_t>(base);
  while (std::getline(smaps, line)) {
    uintptr_t from = 0;
    uintptr_t to = 0;
    // A header line is "from-to" in hexadecimal. A 64-bit address has at most 16 digits, so the
    // dash of a header sits below index 17.
    if (sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2 && line.find('-') < 17) {
      inside = from == start;
      continue;
    }
    long kib = 0;
    if (inside && sscanf(line.c_str(), "Rss: %ld kB", &kib) == 1) return kib;
  }
  // No mapping starts at base; -1 makes the lower-bound checks of the caller fail.
  return -1;
}

// Pages handed back stay readable but leave the resident set, so a long
// recording keeps a flat footprint.
TEST(MappedFile, ReleaseDropsResidentPages) {
  TempDir dir;
  std::vector<uint8_t> content(8 << 20);
  // The shifted term makes neighbouring pages differ: page k starts with k modulo 256, so a page
  // restored from the wrong place is noticed.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
  writeFile(dir.path() + "/big", content);
  MappedFile file(dir.path() + "/big");
  ASSERT_TRUE(file.ok());
  uint64_t sum = 0;
  // One read in each 4096-byte step faults the pages in, which makes them count as resident.
  for (size_t i = 0; i < file.size(); i += 4096) sum += file.data()[i];
  EXPECT_GT(sum, 0u);
  const long before = residentKib(file.data().data());
  ASSERT_GE(before, 8 * 1024 - 64);

  // The extra 100 bytes put the offset inside a page. About 4096 of the 8192 KiB must remain, give
  // or take 64.
  file.releaseBefore(file.size() / 2 + 100);
  const long half = residentKib(file.data().data());
  EXPECT_LE(half, before / 2 + 64);
  EXPECT_GE(half, before / 2 - 64);

  file.releaseBefore(file.size());
  EXPECT_LE(residentKib(file.data().data()), 64);
  EXPECT_TRUE(std::equal(file.data().begin(), file.data().end(), content.begin()));
}

// Ranges come back as they are in the file, from any offset, at any
// alignment; a range past the end or a file that cannot be opened is
// refused.
TEST(FileSource, ReadsRangesAndRefusesWhatIsNotThere) {
  const std::string path = fixturePath("h264_main.264");
  const std::vector<uint8_t> expected = readFile(path);
  FileSource file(path);
  ASSERT_TRUE(file.ok()) << file.error();
  ASSERT_EQ(file.size(), expected.size());
  const MemorySource memory(expected);
  for (const auto& [offset, length] : std::vector<std::pair<uint64_t, size_t>>{
           {0, 0}, {0, 1}, {1, 4095}, {4095, 70000}, {expected.size() - 1, 1}, {0, expected.size()}}) {
    // The spare leading byte gives read an odd destination, and the different fill values expose
    // bytes it left unwritten.
    std::vector<uint8_t> a(length + 1, 0xAA), b(length + 1, 0xBB);
    ASSERT_TRUE(file.read(offset, a.data() + 1, length)) << offset;
    ASSERT_TRUE(memory.read(offset, b.data() + 1, length)) << offset;
    EXPECT_TRUE(std::equal(a.begin() + 1, a.end(), expected.begin() + static_cast<std::ptrdiff_t>(offset)));
    EXPECT_TRUE(std::equal(a.begin() + 1, a.end(), b.begin() + 1));
  }
  uint8_t byte = 0;
  EXPECT_FALSE(file.read(expected.size(), &byte, 1));
  EXPECT_FALSE(file.read(expected.size() - 1, &byte, 2));
  EXPECT_FALSE(memory.read(expected.size() - 1, &byte, 2));
  // Offset plus length wraps to 0 here, so a bounds check that simply adds them would let it pass.
  EXPECT_FALSE(file.read(UINT64_MAX, &byte, 1));

  TempDir dir;
  EXPECT_FALSE(FileSource(dir.path() + "/missing").ok());
  EXPECT_FALSE(FileSource(dir.path()).ok());
  FileSource moved(std::move(file));
  EXPECT_TRUE(moved.read(0, &byte, 1));
  EXPECT_EQ(byte, expected[0]);
  EXPECT_FALSE(file.read(0, &byte, 1));
}

}  // namespace
}  // namespace mp4rec::test
