// The protected file stream: data files written unchanged, side files that
// match them block for block after any mix of appends and rewrites, the
// side-path registry and the slots. Every side file is compared whole with
// one computed from the data file directly with EVP.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "ksc_test_support.h"
#include "platform/hsm/hsm_soft.h"
#include "protect/hsm_device.h"
#include "protect/ksc_engine.h"
#include "protect/ksc_stream.h"

namespace {

using namespace ksctest;

// Drives the protected stream calls directly and keeps the layer they need up for the life of one
// object, over a software HSM in a temporary directory. A test registers a side path and opens the
// data file, usually through open(), then writes with writeAll(), seeks, patches and closes.
// expectSideMatches() is meant for closed files, because the tail is written at the close. The
// layer is global to the process, so one such object exists at a time. Some tests also reach into
// the slots, to flush the side stream or to start a file close to 4 GiB.
class ProtectedLayer {
 public:
  // Failures are noted with EXPECT because ASSERT cannot return from a constructor. An OTP key has
  // to be written before the init that selects it.
  ProtectedLayer(uint32_t keySource, uint32_t files) {
    EXPECT_EQ(hsm_soft_install(dir.file("otp.bin").c_str()), 0);
    if (keySource == 1) {
      EXPECT_EQ(ovu_ksc_5078_write_key_to_OTP(HSM_DEVICE_PATH, keys.otpKey.data(), 16), 0);
    }
    const KscInitParams params = {keys.wrapped.data(), 0, keys.wrapKey.data(), 16, keys.iv.data(), 16};
    EXPECT_EQ(ovu_ksc_5078_init(&params, keySource, 0, files), 0);
    side = keys.side(keySource == 1);
  }
  // The close result is ignored because a test may have closed the layer itself. The layer goes
  // first, while its HSM is still installed.
  ~ProtectedLayer() {
    ovu_ksc_5078_close();
    hsm_soft_uninstall();
  }
  // A copy would take the global layer down a second time.
  ProtectedLayer(const ProtectedLayer&) = delete;
  ProtectedLayer& operator=(const ProtectedLayer&) = delete;

  // The registration comes first because the open looks it up. Without one the open still
  // succeeds, but as a plain stream, so tests check the slot index where protection matters.
  FILE* open(const std::string& data, const std::string& sidePath) {
    EXPECT_EQ(OVU_ksc_5078_Set_IVD_path(sidePath.c_str(), data.c_str()), 0);
    return OVU_Ksc_5078_fopen(data.c_str(), "w+b");
  }
  FILE* open(const std::string& data) { return open(data, data + ".has"); }

  // The side file must be exactly what the data file calls for.
  void expectSideMatches(const std::string& data) {
    const Bytes content = readFile(data);
    const Bytes expected = expectedSideFile(side, content);
    const Bytes got = readFile(data + ".has");
    ASSERT_EQ(got.size(), expected.size()) << data;
    for (size_t i = 0; i < got.size(); i += 16) {
      ASSERT_TRUE(std::equal(got.begin() + i, got.begin() + std::min(i + 16, got.size()), expected.begin() + i))
          << data << ": side file differs at offset " << i;
    }
  }

  TempDir dir;
  KeySet keys;
  SideKeys side;
};

// Writes like the encrypted callback set does: pieces of at most 64 KiB.
void writeAll(FILE* fp, const uint8_t* data, size_t size, size_t chunk) {
  for (size_t done = 0; done < size;) {
    // 100000 bytes with a chunk of 30000 go out as 30000, 30000, 30000 and 10000. The chunk must
    // not be 0, or the loop would not advance.
    const size_t n = std::min({chunk, size - done, size_t{65536}});
    // Elements are one byte, so the returned element count is the byte count. A failure leaves
    // this helper but not the test that called it.
    ASSERT_EQ(OVU_Ksc_5078_fwrite(data + done, 1, n, fp), static_cast<int32_t>(n));
    done += n;
  }
}

struct Op {
  int64_t pos;  // where the write goes; kAtEnd or kHere for no seek
  uint32_t len;
};
// The two markers are negative so that they cannot be confused with a real position.
constexpr int64_t kAtEnd = -1;
constexpr int64_t kHere = -2;

// One scenario: initial bytes are written in pieces of chunk bytes, then the ops run in order on
// the same open file.
struct StreamCase {
  const char* name;
  uint32_t initial;
  uint32_t chunk;
  std::vector<Op> ops;
};

// GoogleTest picks this up when it prints a parameter, and shows the name in place of the raw
// bytes.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class ProtectedStreamCases : public ::testing::TestWithParam<std::tuple<uint32_t, StreamCase>> {};

// Runs the same writes against the stream and against a byte vector, then compares the data file
// with the vector and the side file with the data file.
TEST_P(ProtectedStreamCases, SideFileMatchesDataFile) {
  const auto& [keySource, c] = GetParam();
  ProtectedLayer layer(keySource, 4);
  const std::string path = layer.dir.file("rec.mp4");
  FILE* fp = layer.open(path);
  ASSERT_NE(fp, nullptr);
  ASSERT_GE(ovu_ksc_5078_get_index_by_fp(fp), 0);

  // The initial data and the later writes use different seeds, so that a patch differs from the
  // bytes it replaces.
  Bytes model = pattern(c.initial, 1);
  writeAll(fp, model.data(), model.size(), c.chunk);
  uint32_t seed = 2;
  int64_t here = static_cast<int64_t>(model.size());
  for (const Op& op : c.ops) {
    // Turns the markers into a real position: kHere is where the last write ended, kAtEnd the
    // current size of the model.
    int64_t pos = op.pos == kHere ? here : op.pos == kAtEnd ? static_cast<int64_t>(model.size()) : op.pos;
    // For kHere no seek is made, so the write depends on the stream having kept its own position.
    if (op.pos != kHere) {
      ASSERT_EQ(OVU_Ksc_5078_fseek(fp, static_cast<int32_t>(pos), SEEK_SET), 0);
    }
    const Bytes bytes = pattern(op.len, seed++);
    writeAll(fp, bytes.data(), bytes.size(), 65536);
    // A write may run past the end. With 70000 bytes, a write of 10001 at 60000 ends at 70001 and
    // the model grows by one byte.
    if (model.size() < pos + bytes.size()) model.resize(pos + bytes.size());
    std::copy(bytes.begin(), bytes.end(), model.begin() + pos);
    here = pos + op.len;
    EXPECT_EQ(OVU_Ksc_5078_ftell(fp), here);
  }
  ASSERT_EQ(OVU_Ksc_5078_ffclose(fp), 0);
  EXPECT_EQ(readFile(path), model) << "the data file holds the bytes unchanged";
  layer.expectSideMatches(path);
  EXPECT_EQ(OVU_ksc_5078_Get_IVD_path(path.c_str()), nullptr) << "closing releases the registration";
}

// The sizes sit around the 65536-byte block. After 200000 bytes, blocks 0 to 2 are finished and
// 3392 bytes are buffered, so a 12-byte patch at 65530 puts 6 bytes in block 0 and 6 in block 1.
// After 140000 bytes the buffer starts at 131072, so 10 bytes at 131066 change 6 bytes of a
// finished block and 4 of the buffered one.
const StreamCase kStreamCases[] = {
    {"Empty", 0, 4096, {}},
    {"OneByte", 1, 4096, {}},
    {"OneBlockLessOne", 65535, 4096, {}},
    {"ExactlyOneBlock", 65536, 65536, {}},
    {"OneBlockPlusOne", 65537, 65536, {}},
    {"Bytes100000", 100000, 30000, {}},
    {"Bytes131072", 131072, 10000, {}},
    {"AlignedChunks", 196608, 65536, {}},
    {"PatchStartOfFirstBlock", 200000, 30000, {{0, 8}}},
    {"PatchAcrossFinishedBlocks", 200000, 30000, {{65530, 12}}},
    {"ConsecutivePatchesWithoutSeek", 200000, 30000, {{0, 8}, {kHere, 8}, {kHere, 65536}}},
    {"FinishedIntoBuffered", 140000, 30000, {{131066, 10}}},
    {"FromBlockZeroPastTheEnd", 70000, 30000, {{60000, 10001}}},
    {"FromBlockZeroFarPastTheEnd", 65540, 30000, {{65530, 65536}, {kAtEnd, 1000}}},
    {"FromLaterBlockPastTheEnd", 140000, 30000, {{131000, 9100}}},
    {"InsideTheBuffer", 100000, 30000, {{70000, 100}, {kAtEnd, 50}}},
    {"BufferPastTheEnd", 100000, 30000, {{99990, 100}}},
    {"BufferCompletingABlock", 130000, 30000, {{66000, 65536}, {kAtEnd, 5000}}},
    {"PatchesBetweenAppends", 150000, 30000, {{40, 4}, {kAtEnd, 50000}, {140000, 4}, {kAtEnd, 3}, {8, 8}}},
    // Long enough for the values of finished blocks to go out in batches:
    // patches of blocks whose values are already in the side file and of
    // blocks whose values still wait, then appends again.
    {"ManyBlocksPatchedAtStartAndMiddle",
     40 * 65536 + 1234,
     65536,
     {{24, 8}, {kAtEnd, 70000}, {17 * 65536 + 5, 16}, {kAtEnd, 10}}},
    {"PatchOfABlockWhoseValueWaits", 20 * 65536, 30000, {{18 * 65536 + 100, 8}, {kAtEnd, 5}}},
    {"ManyBlocksRewrittenAcrossTheEnd", 33 * 65536 - 7, 30000, {{31 * 65536 + 3, 70000}, {4, 4}}},
};

// GoogleTest requires unique suffixes, so the key source is added to the case name.
std::string caseName(const ::testing::TestParamInfo<std::tuple<uint32_t, StreamCase>>& info) {
  return std::string(std::get<1>(info.param).name) + (std::get<0>(info.param) ? "_OtpKey" : "_DataKey");
}

// Pairs both key sources with the whole table.
INSTANTIATE_TEST_SUITE_P(KeySources, ProtectedStreamCases,
                         ::testing::Combine(::testing::Values(0u, 1u), ::testing::ValuesIn(kStreamCases)), caseName);

class ProtectedStreamTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so registry and slots start empty. The layer
  // uses the data key and has four slots.
  ProtectedLayer layer{0, 4};
};

// Pins the layout by hand, apart from the helper that computes side files elsewhere: 8 bytes of
// text and the 16-byte key value, 16 bytes per block, then 8 bytes of text, the block count and
// the padding length.
TEST_F(ProtectedStreamTest, SideFileLayoutOfTheBlockEdgeSizes) {
  struct Case {
    uint32_t size, blocks, pad;
  };
  // 100000 bytes take 2 blocks, and 2 x 65536 - 100000 = 31072 bytes of padding. 131072 bytes fill
  // 2 blocks exactly, and no empty third block may follow.
  for (const Case& c : {Case{100000, 2, 31072}, Case{131072, 2, 0}}) {
    const std::string path = layer.dir.file("f" + std::to_string(c.size) + ".mp4");
    FILE* fp = layer.open(path);
    const Bytes data = pattern(c.size, 3);
    writeAll(fp, data.data(), data.size(), 65536);
    ASSERT_EQ(OVU_Ksc_5078_ffclose(fp), 0);
    const Bytes side = readFile(path + ".has");
    ASSERT_EQ(side.size(), 24u + 16 * c.blocks + 16);
    EXPECT_EQ(std::string(side.begin(), side.begin() + 8), "IVD DATA");
    EXPECT_TRUE(std::equal(layer.side.keyValue.begin(), layer.side.keyValue.end(), side.begin() + 8));
    const size_t tail = 24 + 16 * c.blocks;
    EXPECT_EQ(std::string(side.begin() + tail, side.begin() + tail + 8), "IVD TAIL");
    uint32_t n, pad;
    // Both numbers are read in the machine's own byte order.
    std::memcpy(&n, side.data() + tail + 8, 4);
    std::memcpy(&pad, side.data() + tail + 12, 4);
    EXPECT_EQ(n, c.blocks);
    EXPECT_EQ(pad, c.pad);
  }
}

TEST_F(ProtectedStreamTest, PatchRewritesOnlyTheTouchedEntry) {
  const std::string path = layer.dir.file("p.mp4");
  FILE* fp = layer.open(path);
  const Bytes data = pattern(200000, 4);
  writeAll(fp, data.data(), data.size(), 65536);
  ASSERT_EQ(OVU_Ksc_5078_fflush(fp), 0);
  // The side file has a stdio stream of its own, which must be flushed before the file is read by
  // path.
  fflush(ovu_ksc_5078_get_has_fd(ovu_ksc_5078_get_index_by_fp(fp)));
  const Bytes before = readFile(path + ".has");
  // 200000 bytes are three finished blocks and 3392 bytes over. The rest has no value before the
  // close, and there is no tail yet.
  ASSERT_EQ(before.size(), 24u + 3 * 16);

  ASSERT_EQ(OVU_Ksc_5078_fseek(fp, 0, SEEK_SET), 0);
  const uint8_t patch[8] = {0, 0, 0, 8, 'f', 'r', 'e', 'e'};
  ASSERT_EQ(OVU_Ksc_5078_fwrite(patch, 1, 8, fp), 8);
  // This time the side stream alone is flushed, so the write itself must already have handed the
  // new value over.
  fflush(ovu_ksc_5078_get_has_fd(ovu_ksc_5078_get_index_by_fp(fp)));
  const Bytes after = readFile(path + ".has");
  ASSERT_EQ(after.size(), before.size());
  // Block 0's value occupies bytes 24 to 39, directly behind the header.
  EXPECT_FALSE(std::equal(before.begin() + 24, before.begin() + 40, after.begin() + 24)) << "block 0 recomputed";
  EXPECT_TRUE(std::equal(before.begin() + 40, before.end(), after.begin() + 40)) << "other entries untouched";
  ASSERT_EQ(OVU_Ksc_5078_fseek(fp, 0, SEEK_END), 0);
  ASSERT_EQ(OVU_Ksc_5078_ffclose(fp), 0);
  layer.expectSideMatches(path);
}

// Write system calls of this thread so far, -1 where the kernel keeps no
// per-thread I/O counters.
int64_t writeCalls() {
  // The counter belongs to the calling thread, so writes made by other threads do not disturb the
  // measurement.
  std::ifstream in("/proc/thread-self/io");
  std::string key;
  int64_t value = 0;
  while (in >> key >> value) {
    if (key == "syscw:") return value;
  }
  return -1;
}

// The data file is synchronous, so every write costs a trip to the storage:
// each 64 KiB block must reach it in one write, wherever the block starts in
// the caller's pieces, and the side file must not take one write per block.
TEST_F(ProtectedStreamTest, EachBlockReachesTheStorageInOneWrite) {
  if (writeCalls() < 0) GTEST_SKIP() << "no per-thread write counter";
  const std::string path = layer.dir.file("w.mp4");
  FILE* fp = layer.open(path);
  ASSERT_GE(ovu_ksc_5078_get_index_by_fp(fp), 0);
  constexpr uint32_t kBlocks = 48;
  const Bytes data = pattern(kBlocks * kBlock, 5);
  // Taking the count reads from /proc and writes nothing, so it adds nothing to the difference.
  const int64_t s64Before = writeCalls();
  // A short header first, as the muxer writes, so that the 64 KiB pieces
  // that follow straddle the block boundaries.
  writeAll(fp, data.data(), 40, 40);
  writeAll(fp, data.data() + 40, data.size() - 40, 65536);
  const int64_t s64Writes = writeCalls() - s64Before;
  // Two writes a block (a 4 KiB stdio buffer) or one side write a block
  // would each give at least 2 x kBlocks.
  EXPECT_LE(s64Writes, kBlocks + kBlocks / 16 + 1) << "data and side writes for " << kBlocks << " blocks";
  // One block fewer is accepted because the last one may still be buffered. The lower limit also
  // catches a counter that does not move.
  EXPECT_GE(s64Writes, kBlocks - 1) << "the blocks reached the file";
  ASSERT_EQ(OVU_Ksc_5078_ffclose(fp), 0);
  EXPECT_EQ(readFile(path), data);
  layer.expectSideMatches(path);
}

// Values waiting for their batch are in the side file after a flush and
// after the layer's teardown.
TEST_F(ProtectedStreamTest, FlushAndTeardownWriteTheWaitingValues) {
  const std::string path = layer.dir.file("t.mp4");
  FILE* fp = layer.open(path);
  ASSERT_GE(ovu_ksc_5078_get_index_by_fp(fp), 0);
  const Bytes data = pattern(20 * kBlock + 100, 6);
  writeAll(fp, data.data(), 18 * kBlock, 65536);
  ASSERT_EQ(OVU_Ksc_5078_fflush(fp), 0);
  // Computed over all the data though 18 blocks are written so far. A block's value does not
  // depend on later blocks, so the shorter side file must be a prefix of this one.
  const Bytes expected = expectedSideFile(layer.side, data);
  const Bytes flushed = readFile(path + ".has");
  // A flush adds no tail: 24 + 18 x 16 = 312 bytes.
  ASSERT_EQ(flushed.size(), 24u + 18 * 16);
  EXPECT_TRUE(std::equal(flushed.begin(), flushed.end(), expected.begin())) << "header and 18 values";

  writeAll(fp, data.data() + 18 * kBlock, data.size() - 18 * kBlock, 65536);
  // The layer is closed while the file is still open. The last 100 bytes form no whole block and
  // get no value, which leaves 20 values.
  ASSERT_EQ(ovu_ksc_5078_close(), 0);
  const Bytes retired = readFile(path + ".has");
  ASSERT_EQ(retired.size(), 24u + 20 * 16) << "every finished block, no tail";
  EXPECT_TRUE(std::equal(retired.begin(), retired.end(), expected.begin()));
  EXPECT_EQ(readFile(path), data) << "the teardown flushed the data file";
  // The layer answers -1 for a stream that its teardown has already dealt with.
  EXPECT_EQ(OVU_Ksc_5078_ffclose(fp), -1);
}

TEST_F(ProtectedStreamTest, SeekRefusesTargetsOutsideTheFile) {
  const std::string path = layer.dir.file("s.mp4");
  FILE* fp = layer.open(path);
  const Bytes data = pattern(1000, 5);
  writeAll(fp, data.data(), data.size(), 1000);
  // The refused seeks below start from the middle, so that one that moved the position would show.
  ASSERT_EQ(OVU_Ksc_5078_fseek(fp, 500, SEEK_SET), 0);
  struct Case {
    int32_t offset, whence, result;
  };
  // The file has 1000 bytes, and position 1000 is the last one allowed. From 500, a step of 501
  // reaches 1001 and a step of -501 reaches -1; 7 is no valid origin. A plain fseek would accept
  // targets past the end.
  for (const Case& c : {Case{1001, SEEK_SET, -1}, Case{-1, SEEK_SET, -1}, Case{501, SEEK_CUR, -1},
                        Case{-501, SEEK_CUR, -1}, Case{1, SEEK_END, -1}, Case{-1001, SEEK_END, -1}, Case{0, 7, -1}}) {
    EXPECT_EQ(OVU_Ksc_5078_fseek(fp, c.offset, c.whence), c.result) << c.offset << "/" << c.whence;
    EXPECT_EQ(OVU_Ksc_5078_ftell(fp), 500) << "a refused seek leaves the position";
  }
  // These run in sequence, and the second depends on the first: -1000 from position 1000 gives 0.
  for (const Case& c :
       {Case{1000, SEEK_SET, 1000}, Case{-1000, SEEK_CUR, 0}, Case{-10, SEEK_END, 990}, Case{0, SEEK_END, 1000}}) {
    EXPECT_EQ(OVU_Ksc_5078_fseek(fp, c.offset, c.whence), 0) << c.offset << "/" << c.whence;
    EXPECT_EQ(OVU_Ksc_5078_ftell(fp), c.result);
  }
  EXPECT_EQ(OVU_Ksc_5078_fseek(nullptr, 0, SEEK_SET), -1);
  ASSERT_EQ(OVU_Ksc_5078_ffclose(fp), 0);
  layer.expectSideMatches(path);
}

TEST_F(ProtectedStreamTest, OpeningAnExistingFileEmptiesIt) {
  // With the plain fopen these modes would keep the old contents; through the layer the file is
  // cut to nothing even for "rb".
  for (const char* mode : {"r+b", "a+b", "rb"}) {
    const std::string path = layer.dir.file("old.bin");
    writeFile(path, pattern(5000, 6));
    FILE* fp = OVU_Ksc_5078_fopen(path.c_str(), mode);
    ASSERT_NE(fp, nullptr) << mode;
    EXPECT_EQ(readFile(path).size(), 0u) << mode;
    EXPECT_EQ(OVU_Ksc_5078_ffclose(fp), 0);
  }
}

TEST_F(ProtectedStreamTest, UnregisteredFilesArePlainStreams) {
  const std::string path = layer.dir.file("v_stts_1_a.mp4.tmp");
  FILE* fp = OVU_Ksc_5078_fopen(path.c_str(), "w+b");
  ASSERT_NE(fp, nullptr);
  // Without a registration the file has no slot, yet the layer's write, seek and close calls still
  // work on it.
  EXPECT_EQ(ovu_ksc_5078_get_index_by_fp(fp), -1);
  const Bytes data = pattern(70000, 7);
  writeAll(fp, data.data(), data.size(), 65536);
  // The C library requires a seek between writing and reading on one stream.
  ASSERT_EQ(OVU_Ksc_5078_fseek(fp, 0, SEEK_SET), 0);
  Bytes back(data.size());
  EXPECT_EQ(fread(back.data(), 1, back.size(), fp), back.size());
  EXPECT_EQ(back, data);
  EXPECT_EQ(OVU_Ksc_5078_ffclose(fp), 0);
  EXPECT_FALSE(fileExists(path + ".has"));
}

TEST_F(ProtectedStreamTest, WriteResults) {
  const std::string path = layer.dir.file("w.mp4");
  FILE* fp = layer.open(path);
  const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(OVU_Ksc_5078_fwrite(bytes, 1, 0, fp), 0);
  EXPECT_EQ(OVU_Ksc_5078_fwrite(bytes, 0, 8, fp), 0);
  // Two elements of 4 bytes write 8 bytes and return 2.
  EXPECT_EQ(OVU_Ksc_5078_fwrite(bytes, 4, 2, fp), 2) << "the count of elements, like fwrite";
  EXPECT_EQ(OVU_Ksc_5078_fwrite(nullptr, 1, 8, fp), -1);
  EXPECT_EQ(OVU_Ksc_5078_fwrite(bytes, 1, 8, nullptr), -1);
  // A long write goes through in pieces and keeps the side file right.
  const Bytes big = pattern(300000, 8);
  EXPECT_EQ(OVU_Ksc_5078_fwrite(big.data(), 1, big.size(), fp), 300000);
  ASSERT_EQ(OVU_Ksc_5078_ffclose(fp), 0);
  EXPECT_EQ(OVU_Ksc_5078_ffclose(nullptr), -1);
  // The file holds the 8 bytes of the one good short write and the 300000 that followed: 300008
  // bytes, or five blocks, the last one partial.
  layer.expectSideMatches(path);

  // Opened with the plain fopen in read mode, so that the write below fails in the C library and
  // the layer has to pass the failure on.
  FILE* ro = fopen(path.c_str(), "rb");
  EXPECT_EQ(OVU_Ksc_5078_fwrite(bytes, 1, 8, ro), -1) << "a failed system write is a failure";
  fclose(ro);
}

TEST_F(ProtectedStreamTest, ClosingReleasesTheEntryOfItsOwnFile) {
  const std::string a = layer.dir.file("a.mp4");
  const std::string b = layer.dir.file("b.mp4");
  ASSERT_EQ(OVU_ksc_5078_Set_IVD_path((a + ".has").c_str(), a.c_str()), 0);
  FILE* fb = layer.open(b);  // entry 1, slot 0
  ASSERT_GE(ovu_ksc_5078_get_index_by_fp(fb), 0);
  // Here the registry entry and the slot have different numbers. A close that released the entry
  // numbered like its slot would drop a's registration in place of b's.
  ASSERT_EQ(OVU_Ksc_5078_ffclose(fb), 0);
  EXPECT_EQ(OVU_ksc_5078_Get_IVD_path(b.c_str()), nullptr);
  ASSERT_NE(OVU_ksc_5078_Get_IVD_path(a.c_str()), nullptr) << "a's registration survives b's close";

  FILE* fa = OVU_Ksc_5078_fopen(a.c_str(), "w+b");
  ASSERT_GE(ovu_ksc_5078_get_index_by_fp(fa), 0) << "a is still protected";
  const Bytes data = pattern(70000, 9);
  writeAll(fa, data.data(), data.size(), 65536);
  ASSERT_EQ(OVU_Ksc_5078_ffclose(fa), 0);
  layer.expectSideMatches(a);
  layer.expectSideMatches(b);
}

TEST_F(ProtectedStreamTest, FailedOpensWithdrawTheirRegistration) {
  const std::string missing = layer.dir.file("no/such/dir/x.mp4");
  // A failed open that kept its entry would use the registry up over these rounds, and a later
  // registration would be refused.
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(OVU_ksc_5078_Set_IVD_path((missing + ".has").c_str(), missing.c_str()), 0)
        << "registry filled up at " << i;
    EXPECT_EQ(OVU_Ksc_5078_fopen(missing.c_str(), "w+b"), nullptr);
    EXPECT_EQ(OVU_ksc_5078_Get_IVD_path(missing.c_str()), nullptr);
  }
  // A side file that cannot be made leaves no data file either.
  const std::string data = layer.dir.file("d.mp4");
  // The data path is fine this time but the side file's directory does not exist, so the open
  // fails on the second of the two files.
  ASSERT_EQ(OVU_ksc_5078_Set_IVD_path(layer.dir.file("no/such/d.mp4.has").c_str(), data.c_str()), 0);
  EXPECT_EQ(OVU_Ksc_5078_fopen(data.c_str(), "w+b"), nullptr);
  EXPECT_FALSE(fileExists(data));
  EXPECT_EQ(OVU_ksc_5078_Get_IVD_path(data.c_str()), nullptr);
  // The error text must name the file that could not be made, which here is the side file.
  EXPECT_NE(std::string(ovu_ksc_5078_get_open_error()).find("no/such/d.mp4.has"), std::string::npos);
}

TEST_F(ProtectedStreamTest, RegisteredFileWithoutAFreeSlotDoesNotOpen) {
  uint8_t dummy = 0;
  // Only the address is stored in the slots. It is no real stream and must not reach a call that
  // reads or writes one.
  FILE* const stand_in = reinterpret_cast<FILE*>(&dummy);
  std::vector<int32_t> taken;
  for (int i = 0; i < 4; ++i) taken.push_back(ovu_ksc_5078_set_fp(stand_in, nullptr));
  // Free slots are handed out from the lowest number up.
  EXPECT_EQ(taken, (std::vector<int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(ovu_ksc_5078_set_fp(stand_in, nullptr), -1);

  const std::string path = layer.dir.file("c.mp4");
  ASSERT_EQ(OVU_ksc_5078_Set_IVD_path((path + ".has").c_str(), path.c_str()), 0);
  // A registered file must not fall back to a plain stream when the slots run out: the open fails,
  // no file is left behind and the registration is withdrawn.
  EXPECT_EQ(OVU_Ksc_5078_fopen(path.c_str(), "w+b"), nullptr);
  EXPECT_FALSE(fileExists(path));
  EXPECT_FALSE(fileExists(path + ".has"));
  EXPECT_EQ(OVU_ksc_5078_Get_IVD_path(path.c_str()), nullptr);
  // The teardown flushes the files still held in slots, so these addresses have to be cleared
  // before it runs.
  for (int32_t slot : taken) EXPECT_EQ(ovu_ksc_5078_clear_fp(slot), 0);
}

Bytes readRange(const std::string& path, uint64_t start, size_t size) {
  // The buffer starts zeroed, so a range that reaches past the end comes back padded with zeros,
  // which is how the last block's value is computed.
  Bytes out(size, 0);
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(start));
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(size));
  return out;
}

// Files past 2 GiB and 4 GiB. The data file is made sparse up to a block
// boundary just below the limit and the slot brought to where a recording
// that wrote every byte before it would be; the blocks from there on, with
// a rewrite past the limit, must get their values at their own entries.
TEST(ProtectedStreamLarge, BlocksPast2GiBAnd4GiBGetTheirValues) {
  for (const uint64_t limit : {uint64_t{1} << 31, uint64_t{1} << 32}) {
    ProtectedLayer layer(0, 2);
    const std::string path = layer.dir.file("big.mp4");
    FILE* fp = layer.open(path);
    ASSERT_NE(fp, nullptr);
    const int32_t index = ovu_ksc_5078_get_index_by_fp(fp);
    ASSERT_GE(index, 0);
    // Two blocks below the limit: block 32766 for 2 GiB and block 65534 for 4 GiB.
    const uint64_t start = limit - 2 * kBlock;
    // The file is extended first, since the layer refuses seeks past the end. The skipped range
    // stays a hole and takes no real space.
    ASSERT_EQ(::ftruncate(::fileno(fp), static_cast<off_t>(start)), 0);
    ASSERT_EQ(OVU_Ksc_5078_fseek64(fp, static_cast<int64_t>(start), SEEK_SET), 0);
    KscFileSlot* slot = ovu_ksc_5078_get_slot(index);
    // The state of a stream that has finished all blocks before start and buffers nothing: the
    // next block's number, and a remainder whose start and end coincide.
    slot->u32BlockIndex = static_cast<uint32_t>(start / kBlock);
    slot->u64RemainStart = start;
    slot->u64RemainEnd = start;

    // Two blocks lie below the limit and three above it, followed by 1234 bytes of a partial
    // block. Pieces of 50000 bytes make the writes cross block boundaries.
    const Bytes data = pattern(5 * kBlock + 1234, 7);
    writeAll(fp, data.data(), data.size(), 50000);
    EXPECT_EQ(OVU_Ksc_5078_ftell64(fp), static_cast<int64_t>(start + data.size()));
    EXPECT_EQ(OVU_Ksc_5078_ftell(fp), -1) << "no 32-bit position past 2 GiB";
    // A size patch inside a finished block past the limit.
    const uint64_t patch = limit + kBlock + 100;
    ASSERT_EQ(OVU_Ksc_5078_fseek64(fp, static_cast<int64_t>(patch), SEEK_SET), 0);
    const uint8_t bytes[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    ASSERT_EQ(OVU_Ksc_5078_fwrite(bytes, 1, sizeof(bytes), fp), 8);
    ASSERT_EQ(OVU_Ksc_5078_ffclose(fp), 0);

    const uint64_t end = start + data.size();
    // Rounded up for the partial block: 32772 blocks for the 2 GiB limit and 65540 for 4 GiB.
    const uint32_t blocks = static_cast<uint32_t>((end + kBlock - 1) / kBlock);
    const uint64_t sideSize = 24 + 16 * uint64_t{blocks} + 16;
    const Bytes side = readRange(path + ".has", 0, sideSize);
    // The size is asked for separately because readRange() pads a short file with zeros and would
    // hide a missing part.
    struct stat st {};
    ASSERT_EQ(::stat((path + ".has").c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), sideSize) << limit;
    // Comparison starts at the first block really written; the entries before it belong to the
    // hole and are not checked.
    for (uint32_t k = static_cast<uint32_t>(start / kBlock); k < blocks; ++k) {
      const Bytes block = readRange(path, uint64_t{k} * kBlock, kBlock);
      const Key value = blockValue(layer.side, block.data(), k);
      EXPECT_TRUE(std::equal(value.begin(), value.end(), side.begin() + 24 + 16 * uint64_t{k}))
          << "block " << k << " of a file reaching " << end;
    }
    const size_t tail = 24 + 16 * size_t{blocks};
    EXPECT_EQ(Bytes(side.begin() + tail, side.begin() + tail + 8), Bytes({'I', 'V', 'D', ' ', 'T', 'A', 'I', 'L'}));
    uint32_t count = 0, pad = 0;
    std::memcpy(&count, side.data() + tail + 8, 4);
    std::memcpy(&pad, side.data() + tail + 12, 4);
    EXPECT_EQ(count, blocks) << limit;
    // The last block holds 1234 bytes, so the padding is 65536 - 1234 = 64302.
    EXPECT_EQ(pad, blocks * uint64_t{kBlock} - end) << limit;
    EXPECT_EQ(readRange(path, patch, 8), Bytes(bytes, bytes + 8));
  }
}

TEST(ProtectedStreamSlots, FortyFilesAreProtectedAndTheFortyFirstIsNot) {
  // One slot more than the registry has entries, so that the registry is what runs out.
  ProtectedLayer layer(0, 41);
  std::vector<FILE*> files;
  for (int i = 0; i < 40; ++i) {
    files.push_back(layer.open(layer.dir.file("f" + std::to_string(i) + ".mp4")));
    // Also shows that slots are given out in order, with file i in slot i.
    ASSERT_EQ(ovu_ksc_5078_get_index_by_fp(files.back()), i);
  }
  const std::string last = layer.dir.file("f40.mp4");
  EXPECT_EQ(OVU_ksc_5078_Set_IVD_path((last + ".has").c_str(), last.c_str()), -1) << "registry full";
  // The refused registration leaves the open nothing to find, so the file becomes a plain stream
  // without a side file.
  FILE* extra = OVU_Ksc_5078_fopen(last.c_str(), "w+b");
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(ovu_ksc_5078_get_index_by_fp(extra), -1);
  for (size_t i = 0; i < files.size(); ++i) {
    const Bytes data = pattern(1000 + i, static_cast<uint32_t>(i));
    writeAll(files[i], data.data(), data.size(), 65536);
    ASSERT_EQ(OVU_Ksc_5078_ffclose(files[i]), 0);
  }
  EXPECT_EQ(OVU_Ksc_5078_ffclose(extra), 0);
  for (int i = 0; i < 40; ++i) layer.expectSideMatches(layer.dir.file("f" + std::to_string(i) + ".mp4"));
  EXPECT_FALSE(fileExists(last + ".has"));
}

TEST(ProtectedStreamSlots, SlotOperationsOutsideTheSlotsAnswerNothing) {
  ProtectedLayer layer(0, 2);
  // With two slots, 0 and 1 exist and 2 is the first number outside. Getters answer null or 0 for
  // these, and calls that would change something answer -1.
  for (int32_t index : {-1, 2, 40, 1000}) {
    EXPECT_EQ(ovu_ksc_5078_get_has_fd(index), nullptr) << index;
    EXPECT_EQ(ovu_ksc_5078_GetRemainStartfp(index), 0u);
    EXPECT_EQ(ovu_ksc_5078_GetRemainEndfp(index), 0u);
    EXPECT_EQ(ovu_ksc_5078_GetRemainBuffer(index), nullptr);
    EXPECT_EQ(ovu_ksc_5078_GetRemainBufferSize(index), 0u);
    EXPECT_EQ(ovu_ksc_5078_SetRemainBufferSize(index, 1), -1);
    EXPECT_EQ(ovu_ksc_5078_SetRemainBufferStartFp(index, 1), -1);
    EXPECT_EQ(ovu_ksc_5078_SetRemainBufferEndFp(index, 1), -1);
    EXPECT_EQ(ovu_ksc_5078_get_ivd_data_buffer(index), nullptr);
    EXPECT_EQ(ovu_ksc_5078_get_ivd_data_size(index), 0u);
    EXPECT_EQ(ovu_ksc_5078_get_ivd_size_clear(index), -1);
    EXPECT_EQ(ovu_ksc_5078_clear_fp(index), -1);
  }
  // Slot 0 exists but holds no file.
  EXPECT_EQ(ovu_ksc_5078_get_ivd_data_buffer(0), nullptr);
  EXPECT_EQ(ovu_ksc_5078_get_ivd_size_clear(0), -1);
  // The remain buffer holds one block, so 65537 is one byte too many. The size can be set even
  // while the slot holds no file.
  EXPECT_EQ(ovu_ksc_5078_SetRemainBufferSize(0, 65537), -1) << "larger than the remain buffer";
  EXPECT_EQ(ovu_ksc_5078_SetRemainBufferSize(0, 100), 0);
  EXPECT_EQ(ovu_ksc_5078_GetRemainBufferSize(0), 100u);
  EXPECT_EQ(ovu_ksc_5078_get_index_by_fp(nullptr), -1);

  FILE* fp = layer.open(layer.dir.file("h.mp4"));
  const int32_t slot = ovu_ksc_5078_get_index_by_fp(fp);
  ASSERT_GE(slot, 0);
  EXPECT_NE(ovu_ksc_5078_get_has_fd(slot), nullptr);
  EXPECT_EQ(ovu_ksc_5078_get_ivd_data_size(slot), 0u) << "the header went to the side file at open";
  EXPECT_EQ(OVU_Ksc_5078_ffclose(fp), 0);
}

// The files share one cipher context and one device: every key, vector and
// run sequence must stay whole while other files run theirs.
TEST(ProtectedStreamThreads, ConcurrentFilesKeepTheirOwnValues) {
  ProtectedLayer layer(0, 4);
  std::vector<std::string> paths;
  std::vector<FILE*> files;
  for (int i = 0; i < 4; ++i) {
    paths.push_back(layer.dir.file("t" + std::to_string(i) + ".mp4"));
    files.push_back(layer.open(paths.back()));
    ASSERT_GE(ovu_ksc_5078_get_index_by_fp(files.back()), 0);
  }
  std::vector<std::thread> writers;
  for (int i = 0; i < 4; ++i) {
    // The stream and number are captured by value, because the loop moves on while the thread
    // runs.
    writers.emplace_back([fp = files[i], i] {
      const Bytes data = pattern(400000 + 1000 * i, 20 + i);
      // Lengths and piece sizes differ from thread to thread, so the files finish their blocks at
      // different moments and their cipher runs interleave.
      writeAll(fp, data.data(), data.size(), 3000 + 1000 * i);
      const uint8_t patch[4] = {1, 2, 3, 4};
      // Position 100 lies in block 0, finished long before, so the patch forces a recomputation
      // while other threads are using the cipher.
      EXPECT_EQ(OVU_Ksc_5078_fseek(fp, 100, SEEK_SET), 0);
      EXPECT_EQ(OVU_Ksc_5078_fwrite(patch, 1, 4, fp), 4);
      EXPECT_EQ(OVU_Ksc_5078_ffclose(fp), 0);
    });
  }
  // The side files are read after all writers have closed theirs.
  for (std::thread& t : writers) t.join();
  for (const std::string& path : paths) layer.expectSideMatches(path);
}

TEST(ProtectedStreamLayer, WithoutTheLayerFilesArePlainAndNothingRegisters) {
  TempDir dir;
  const std::string path = dir.file("u.mp4");
  // No layer is up in this test, so there is no registry to take the path; the open below then
  // gives an ordinary stream.
  EXPECT_EQ(OVU_ksc_5078_Set_IVD_path((path + ".has").c_str(), path.c_str()), -1);
  FILE* fp = OVU_Ksc_5078_fopen(path.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  const Bytes data = pattern(70000, 10);
  writeAll(fp, data.data(), data.size(), 65536);
  EXPECT_EQ(OVU_Ksc_5078_ffclose(fp), 0);
  EXPECT_EQ(readFile(path), data);
  EXPECT_FALSE(fileExists(path + ".has"));
}

TEST(ProtectedStreamLayer, OverlongPathsAreNotRegistered) {
  ProtectedLayer layer(0, 2);
  // 1024 characters, one too many: the longest path accepted below has 1023, which makes 1024
  // bytes with its terminator. The limit is tried on the data path and on the side path.
  const std::string longPath = "/" + std::string(1023, 'x');
  EXPECT_EQ(OVU_ksc_5078_Set_IVD_path("side.has", longPath.c_str()), -1);
  EXPECT_EQ(OVU_ksc_5078_Set_IVD_path(longPath.c_str(), "data.mp4"), -1);
  const std::string fits = "/" + std::string(1022, 'x');
  // Registering touches no file, so a path that does not exist will do.
  EXPECT_EQ(OVU_ksc_5078_Set_IVD_path("side.has", fits.c_str()), 0);
  EXPECT_STREQ(OVU_ksc_5078_Get_IVD_path(fits.c_str()), "side.has");
}

}  // namespace
