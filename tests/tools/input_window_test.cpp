// Readers take files through a window that reads ahead in pieces and drops
// what lies behind; what they see must be the file, and a file that cannot
// be read must end the reading with an error, never with other bytes.
#include "es/input_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "es/split_ahead.h"
#include "es_test_util.h"

namespace mp4rec::test {
namespace {

std::vector<uint8_t> pattern(size_t size) {
  std::vector<uint8_t> v(size);
  std::mt19937 rng(7);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

TEST(InputWindow, HoldsWhatIsAskedAtAnyReadSize) {
  const std::vector<uint8_t> data = pattern(300000);
  const MemorySource source(data, false);
  for (uint64_t readSize : {1, 7, 4096, 65536, 1 << 20}) {
    SCOPED_TRACE("read size " + std::to_string(readSize));
    InputWindow window(source, readSize);
    std::mt19937 rng(static_cast<unsigned>(readSize));
    uint64_t from = 0;
    while (from < data.size()) {
      const uint64_t length = rng() % 70000;
      ASSERT_TRUE(window.hold(from, from + length)) << window.problem();
      const uint64_t to = std::min<uint64_t>(from + length, data.size());
      ASSERT_LE(window.begin(), from);
      ASSERT_GE(window.end(), to);
      const Bytes held = window.bytes(from, to - from);
      ASSERT_TRUE(std::equal(held.begin(), held.end(), data.begin() + static_cast<std::ptrdiff_t>(from))) << from;
      from += rng() % 50000;
    }
    // Skipping far ahead drops everything held and reads from there.
    InputWindow skipping(source, readSize);
    ASSERT_TRUE(skipping.hold(250000, 250010));
    EXPECT_EQ(skipping[250005], data[250005]);
  }
}

TEST(InputWindow, RefusesGoingBackHoldingTooMuchAndFailedReads) {
  const std::vector<uint8_t> data = pattern(100000);
  const MemorySource source(data, false);
  InputWindow window(source, 1000, 5000);
  ASSERT_TRUE(window.hold(20000, 20100));
  ASSERT_TRUE(window.hold(30000, 30100));
  EXPECT_FALSE(window.hold(20000, 20001));
  EXPECT_NE(window.problem(), nullptr);
  EXPECT_FALSE(window.hold(40000, 45001));
  EXPECT_NE(window.problem(), nullptr);
  EXPECT_TRUE(window.hold(40000, 45000)) << window.problem();
  EXPECT_EQ(window.problem(), nullptr);

  const FailingSource failing(data, 50000);
  InputWindow broken(failing, 1000);
  EXPECT_TRUE(broken.hold(0, 49000));
  EXPECT_FALSE(broken.hold(48000, 50001));
  EXPECT_STREQ(broken.problem(), "a read of the file failed");
  // What was held before the failure is still there.
  EXPECT_EQ(broken[48500], data[48500]);
}

// Memory inputs are used in place: no copy, the whole input held at once.
TEST(InputWindow, UsesMemoryInPlace) {
  const std::vector<uint8_t> data = pattern(1000);
  const MemorySource memory(data);
  InputWindow window(memory);
  EXPECT_TRUE(window.hold(0, 1000));
  EXPECT_EQ(window.bytes(0, 1000).data(), data.data());
  InputWindow own{Bytes(data)};
  EXPECT_EQ(own.bytes(10, 5).data(), data.data() + 10);
}

// A video file that cannot be read to its end stops the splitter with an
// error where the reading failed; every unit before it is whole.
TEST(InputWindow, SplitterStopsAtAFailedRead) {
  const std::vector<uint8_t> h264 = readFile(fixturePath("h264_main.264"));
  const Outcome whole = readAll(EsKind::h264, h264);
  const FailingSource failing(h264, h264.size() / 2);
  AnnexBSplitter splitter(VideoCodec::h264, failing, 4096);
  size_t units = 0;
  while (auto au = splitter.next()) {
    ASSERT_LT(units, whole.units.size());
    EXPECT_EQ(au->offset, whole.units[units].offset);
    EXPECT_EQ(au->size, whole.units[units].size);
    EXPECT_LE(au->offset + au->size, h264.size() / 2);
    ++units;
  }
  EXPECT_GT(units, 0u);
  EXPECT_LT(units, whole.units.size());
  ASSERT_TRUE(splitter.error());
  EXPECT_EQ(splitter.error()->message, "a read of the file failed");
  EXPECT_LE(splitter.error()->offset, h264.size() / 2);
}

// Splitting in a thread of its own hands out the same units with the same
// bytes, each valid until the next one is taken.
TEST(SplitAhead, DeliversWhatTheSplitterDelivers) {
  for (const char* name : {"h264_main.264", "h265_main.265"}) {
    const std::vector<uint8_t> bytes = readFile(fixturePath(name));
    const EsKind kind = name[1] == '2' && name[3] == '4' ? EsKind::h264 : EsKind::h265;
    const Outcome expected = readAll(kind, bytes, 1000);
    const MemorySource source(bytes, false);
    AnnexBSplitter splitter(kind == EsKind::h264 ? VideoCodec::h264 : VideoCodec::h265, source, 1000);
    SplitAhead ahead(splitter);
    size_t i = 0;
    while (auto au = ahead.next()) {
      ASSERT_LT(i, expected.units.size());
      EXPECT_EQ(au->offset, expected.units[i].offset);
      ASSERT_EQ(au->size, expected.units[i].size);
      EXPECT_TRUE(std::equal(au->data.begin(), au->data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(au->offset)))
          << name << " unit " << i;
      ++i;
    }
    EXPECT_EQ(i, expected.units.size()) << name;
    ahead.stop();
    EXPECT_FALSE(splitter.error());
  }
}

// A unit read from a file keeps its bytes for as long as it is kept, while
// the window moves on through buffers that are reused.
TEST(InputWindow, UnitsKeepTheirBytesWhileTheWindowMovesOn) {
  const std::vector<uint8_t> bytes = readFile(fixturePath("h265_main.265"));
  const MemorySource source(bytes, false);
  AnnexBSplitter splitter(VideoCodec::h265, source, 100);
  std::vector<AccessUnit> kept;
  size_t taken = 0;
  while (auto au = splitter.next()) {
    EXPECT_NE(au->owner, nullptr);
    // Units dropped along the way give their buffers back for reuse.
    if (++taken % 3 != 0) kept.push_back(std::move(*au));
  }
  ASSERT_FALSE(splitter.error());
  ASSERT_GT(kept.size(), 20u);
  for (const AccessUnit& au : kept)
    EXPECT_TRUE(std::equal(au.data.begin(), au.data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(au.offset)))
        << au.offset;
}

TEST(SplitAhead, StopsMidwayAndLetsTheSplitterBeRead) {
  const std::vector<uint8_t> bytes = readFile(fixturePath("h264_main.264"));
  AnnexBSplitter splitter(VideoCodec::h264, bytes);
  SplitAhead ahead(splitter);
  ASSERT_TRUE(ahead.next());
  ASSERT_TRUE(ahead.next());
  ahead.stop();
  EXPECT_FALSE(ahead.next());
  EXPECT_FALSE(splitter.error());
  EXPECT_GT(splitter.width(), 0u);
}

}  // namespace
}  // namespace mp4rec::test
