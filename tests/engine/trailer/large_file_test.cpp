// Recordings around 4 GiB of media data, written to a sparse file that keeps
// only its start and its moov, so that no such file reaches the disk.
#include <gtest/gtest.h>

#include <memory>

#include "engine/trailer/trailer_support.h"
#include "support/mp4_parse.h"

namespace trailer_test {
namespace {

constexpr uint64_t kPiece = 1ull << 26;  // 64 MiB frames
constexpr uint64_t kHeadEnd = 44;        // ftyp 20, free 16, mdat header 8
constexpr uint32_t kCache = 1 << 20;

struct LargeRecording {
  SparseFile sparse;
  std::vector<mp4::Box> moov;  // offsets relative to the start of moov
  uint64_t u64MoovPos = 0;
};

// Records one audio track whose frames have the given sizes.
void recordSizes(const std::vector<uint64_t>& frameSizes, uint32_t u32Options, LargeRecording& out) {
  TempDir dir;
  uint64_t u64Payload = 0;
  for (uint64_t n : frameSizes) u64Payload += n;
  out.sparse.name = dir.file("big.mp4");
  out.sparse.u64TailFrom = kHeadEnd + u64Payload;
  out.u64MoovPos = kHeadEnd + u64Payload;

  Recorder rec(sparseCallbacks(dir.path(), &out.sparse));
  MuxStreamInfo audio{};
  audio.u32TrackId = 1;
  audio.u32SampleRate = 8000;
  audio.u32BitsPerSample = 16;
  audio.u32Channels = 1;
  audio.u32FormatTag = 1;
  MuxOpenParam open = openParam(out.sparse.name, u32Options, kCache);
  open.u32Flags = MUX_OPEN_HAS_AUDIO;
  open.u32AudioNum = 1;
  open.pstAudio = &audio;
  ASSERT_EQ(rec.open(open), 0) << rec.lastError().pszText;

  std::unique_ptr<uint8_t[]> data(new uint8_t[kPiece]());
  uint32_t u32Time = 0;
  for (uint64_t n : frameSizes) {
    MuxFrame frame{data.get(), static_cast<uint32_t>(n), MUX_STREAM_AUDIO, 1, u32Time, u32Time, 0};
    ASSERT_EQ(rec.put(frame), 0) << rec.lastError().pszText;
    u32Time += 10;
  }
  ASSERT_EQ(rec.finish(), 0) << rec.lastError().pszText;
  rec.destroy();
  out.moov = mp4::parseBoxes(out.sparse.tail, 0, out.sparse.tail.size());
  ASSERT_EQ(out.moov.size(), 1u);
  ASSERT_EQ(out.moov[0].type, "moov");
  EXPECT_EQ(out.sparse.u64Size, out.u64MoovPos + out.moov[0].u64Size);
}

std::vector<uint64_t> sizesFor(uint64_t u64Payload) {
  std::vector<uint64_t> sizes(u64Payload / kPiece, kPiece);
  if (u64Payload % kPiece != 0) sizes.push_back(u64Payload % kPiece);
  return sizes;
}

TEST(TrailerLargeFile, PayloadOf0xFFFFFFF7KeepsThe32BitSize) {
  LargeRecording r;
  recordSizes(sizesFor(0xFFFFFFF7ull), 0, r);
  EXPECT_EQ(r.sparse.be32(20), 16u);  // free keeps its 16 bytes
  EXPECT_EQ(r.sparse.be32(36), 0xFFFFFFFFu);
  EXPECT_EQ(r.sparse.be32(40), MP4MUX_FOURCC('t', 'a', 'd', 'm'));  // "mdat" read big-endian
}

TEST(TrailerLargeFile, PayloadOf0xFFFFFFF8SwitchesToTheLargeSize) {
  LargeRecording r;
  recordSizes(sizesFor(0xFFFFFFF8ull), 0, r);
  EXPECT_EQ(r.sparse.be32(20), 8u);  // free shrinks to its header
  EXPECT_EQ(r.sparse.be32(24), MP4MUX_FOURCC('e', 'e', 'r', 'f'));
  EXPECT_EQ(r.sparse.be32(28), 1u);  // mdat: 64-bit size follows
  EXPECT_EQ(r.sparse.be32(32), MP4MUX_FOURCC('t', 'a', 'd', 'm'));
  EXPECT_EQ(r.sparse.be64(36), 0xFFFFFFF8ull + 16);
  // The media data still begins where the first chunk offset says.
  const mp4::Box& co64 = mp4::get(r.moov, "moov/trak/mdia/minf/stbl/co64");
  EXPECT_EQ(mp4::entries(r.sparse.tail, co64).front(), kHeadEnd);
}

// 32-bit chunk offsets were asked for, but moov and the last samples lie
// beyond 4 GiB: the offsets are written as co64 with their high halves.
TEST(TrailerLargeFile, ThirtyTwoBitOffsetsAbove4GiBBecomeFullCo64Entries) {
  std::vector<uint64_t> sizes(64, kPiece);  // exactly 4 GiB
  sizes.push_back(100);
  sizes.push_back(100);
  LargeRecording r;
  recordSizes(sizes, MUX_OPT_STCO32, r);
  const mp4::Box& stbl = mp4::get(r.moov, "moov/trak/mdia/minf/stbl");
  ASSERT_EQ(mp4::find(stbl.children, "stco"), nullptr);
  const std::vector<uint64_t> offsets = mp4::entries(r.sparse.tail, mp4::get(stbl.children, "co64"));
  ASSERT_EQ(offsets.size(), sizes.size());
  uint64_t u64Expected = kHeadEnd;
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(offsets[i], u64Expected) << i;
    u64Expected += sizes[i];
  }
  EXPECT_EQ(mp4::entries(r.sparse.tail, mp4::get(stbl.children, "stsz")).back(), 100u);
  EXPECT_EQ(r.sparse.be64(36), (1ull << 32) + 200 + 16);
}

}  // namespace
}  // namespace trailer_test
