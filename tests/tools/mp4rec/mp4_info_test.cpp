#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mp4rec/mp4_info.h"
#include "mp4rec/rec_verify.h"

namespace {

using namespace mp4rec;
using Buf = std::vector<uint8_t>;

void be32(Buf& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void be16(Buf& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
void zeros(Buf& b, size_t n) { b.insert(b.end(), n, 0); }

Buf box(const char* type, const Buf& body) {
  Buf b;
  be32(b, static_cast<uint32_t>(body.size() + 8));
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

Buf cat(std::initializer_list<Buf> parts) {
  Buf out;
  for (const Buf& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Buf fullHeader(uint8_t version) { return {version, 0, 0, 0}; }

Buf mdhd(uint32_t timescale, uint32_t duration) {
  Buf b = fullHeader(0);
  zeros(b, 8);
  be32(b, timescale);
  be32(b, duration);
  zeros(b, 4);
  return box("mdhd", b);
}

Buf tkhd(uint32_t id) {
  Buf b = fullHeader(0);
  zeros(b, 8);
  be32(b, id);
  zeros(b, 68);
  return box("tkhd", b);
}

Buf hdlr(const char* type) {
  Buf b = fullHeader(0);
  zeros(b, 4);
  b.insert(b.end(), type, type + 4);
  zeros(b, 13);
  return box("hdlr", b);
}

Buf stsz(uint32_t count) {
  Buf b = fullHeader(0);
  be32(b, 0);
  be32(b, count);
  for (uint32_t i = 0; i < count; ++i) be32(b, 100);
  return box("stsz", b);
}

Buf stsd(const Buf& entry) {
  Buf b = fullHeader(0);
  be32(b, 1);
  return box("stsd", cat({b, entry}));
}

Buf avc1(uint16_t w, uint16_t h) {
  Buf b;
  zeros(b, 6);
  be16(b, 1);
  zeros(b, 16);
  be16(b, w);
  be16(b, h);
  zeros(b, 50);
  return box("avc1", cat({b, box("avcC", {1, 0x64, 0, 0x1f})}));
}

Buf mp4a(uint16_t channels, uint32_t rate) {
  Buf b;
  zeros(b, 6);
  be16(b, 1);
  zeros(b, 8);
  be16(b, channels);
  be16(b, 16);
  zeros(b, 4);
  be32(b, rate << 16);
  return box("mp4a", cat({b, box("esds", {0, 0, 0, 0})}));
}

Buf trak(uint32_t id, const char* handler, const Buf& entry, uint32_t samples, uint32_t timescale, uint32_t duration) {
  return box("trak", cat({tkhd(id), box("mdia", cat({mdhd(timescale, duration), hdlr(handler),
                                                     box("minf", box("stbl", cat({stsd(entry), stsz(samples)})))}))}));
}

Buf movie() {
  Buf mvhd = fullHeader(0);
  zeros(mvhd, 8);
  be32(mvhd, 1000);
  be32(mvhd, 2000);
  zeros(mvhd, 80);
  return cat(
      {box("ftyp", {'m', 'p', '4', '2', 0, 0, 2, 0}), box("mdat", Buf(100, 0xAB)),
       box("moov", cat({box("mvhd", mvhd), trak(1, "vide", avc1(320, 240), 60, 1000, 2000),
                        trak(2, "soun", mp4a(2, 48000), 94, 48000, 96256), box("meta", {'g', 'p', 's', '\n'})}))});
}

TEST(Mp4Info, ReadsTheTreeAndTheTracks) {
  const Buf file = movie();
  const Mp4Info info = parseMp4(file);
  EXPECT_FALSE(info.malformed) << info.error;
  ASSERT_GE(info.boxes.size(), 4u);
  EXPECT_EQ(info.boxes[0].type, "ftyp");
  EXPECT_EQ(info.boxes[0].offset, 0u);
  EXPECT_EQ(info.boxes[0].size, 16u);
  EXPECT_EQ(info.boxes[1].type, "mdat");
  EXPECT_EQ(info.boxes[1].offset, 16u);
  EXPECT_EQ(info.boxes[2].type, "moov");
  EXPECT_EQ(info.boxes[2].depth, 0u);
  EXPECT_EQ(info.movieTimescale, 1000u);
  EXPECT_EQ(info.movieDuration, 2000u);
  ASSERT_EQ(info.tracks.size(), 2u);
  const TrackInfo& v = info.tracks[0];
  EXPECT_EQ(v.id, 1u);
  EXPECT_EQ(v.handler, "vide");
  EXPECT_EQ(v.codec, "avc1");
  EXPECT_EQ(v.width, 320u);
  EXPECT_EQ(v.height, 240u);
  EXPECT_EQ(v.samples, 60u);
  EXPECT_EQ(v.timescale, 1000u);
  EXPECT_EQ(v.duration, 2000u);
  const TrackInfo& a = info.tracks[1];
  EXPECT_EQ(a.handler, "soun");
  EXPECT_EQ(a.codec, "mp4a");
  EXPECT_EQ(a.channels, 2u);
  EXPECT_EQ(a.sampleRate, 48000u);
  EXPECT_EQ(a.samples, 94u);
  EXPECT_TRUE(info.hasMeta);
  EXPECT_EQ(info.metaText, "gps\n");
  // The codec configuration inside the sample entry is part of the tree.
  bool avcC = false;
  for (const BoxNode& b : info.boxes) avcC = avcC || (b.type == "avcC" && b.depth == 7);
  EXPECT_TRUE(avcC);
  const std::string text = formatInfo(info);
  EXPECT_NE(text.find("track 1: video avc1, 320x240, 60 samples, 2.000 s"), std::string::npos) << text;
  EXPECT_NE(text.find("track 2: audio mp4a, 48000 Hz, 2 ch, 94 samples, 2.005 s"), std::string::npos) << text;
}

TEST(Mp4Info, LargeSizesAndSizeZeroBoxes) {
  Buf file = box("ftyp", {'i', 's', 'o', 'm'});
  // A 64-bit size box, then a moov that runs to the end (size 0).
  be32(file, 1);
  file.insert(file.end(), {'m', 'd', 'a', 't'});
  zeros(file, 4);
  be32(file, 16 + 4);
  zeros(file, 4);
  be32(file, 0);
  file.insert(file.end(), {'m', 'o', 'o', 'v'});
  const Buf mvhd = box("free", {1, 2, 3});
  file.insert(file.end(), mvhd.begin(), mvhd.end());
  const Mp4Info info = parseMp4(file);
  EXPECT_FALSE(info.malformed) << info.error;
  ASSERT_EQ(info.boxes.size(), 4u);
  EXPECT_EQ(info.boxes[1].size, 20u);
  EXPECT_EQ(info.boxes[2].type, "moov");
  EXPECT_EQ(info.boxes[2].size, file.size() - info.boxes[2].offset);
}

TEST(Mp4Info, MalformedFilesNameTheOffset) {
  Buf cut = movie();
  cut.resize(cut.size() - 10);
  const Mp4Info a = parseMp4(cut);
  EXPECT_TRUE(a.malformed);
  EXPECT_EQ(a.errorOffset, 124u);  // the moov that runs past the end
  EXPECT_NE(a.error.find("runs past the end"), std::string::npos);

  Buf tiny = box("ftyp", {});
  tiny[3] = 4;  // size below the header
  const Mp4Info b = parseMp4(tiny);
  EXPECT_TRUE(b.malformed);
  EXPECT_EQ(b.errorOffset, 0u);

  const Mp4Info c = parseMp4(box("ftyp", {'m', 'p', '4', '2'}));
  EXPECT_TRUE(c.malformed);
  EXPECT_NE(c.error.find("no \"moov\""), std::string::npos);
  EXPECT_TRUE(parseMp4({}).malformed);

  const Mp4Info d = parseMp4(Buf{0, 0, 0, 9, 'f', 't', 0x01, 0xff, 0});
  EXPECT_EQ(d.boxes.at(0).type, "ft\\x01\\xff");
}

TEST(Mp4Info, DeepNestingStops) {
  Buf inner = box("free", {});
  for (int i = 0; i < 100; ++i) inner = box("moov", inner);
  const Mp4Info info = parseMp4(inner);
  EXPECT_TRUE(info.malformed);
  EXPECT_NE(info.error.find("nested too deep"), std::string::npos);
}

// Random bytes and mutations of a valid movie: the parser must stay within
// the buffer (the sanitized run of the command does the same on files).
TEST(Mp4Info, AnyBytesAreSafe) {
  std::mt19937 rng(1234);
  const Buf good = movie();
  for (int round = 0; round < 3000; ++round) {
    Buf data = good;
    if (round % 3 == 0) {
      data.resize(rng() % 512);
      for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
    } else {
      for (int m = 0; m < 1 + round % 8; ++m) data[rng() % data.size()] = static_cast<uint8_t>(rng());
      if (round % 5 == 0) data.resize(rng() % data.size());
    }
    const Mp4Info info = parseMp4(data);
    for (const BoxNode& b : info.boxes) ASSERT_LE(b.offset, data.size());
    formatInfo(info);
  }
}

Buf side(uint32_t blocks, uint32_t pad) {
  Buf b = {'I', 'V', 'D', ' ', 'D', 'A', 'T', 'A'};
  zeros(b, 16 + 16 * blocks);
  b.insert(b.end(), {'I', 'V', 'D', ' ', 'T', 'A', 'I', 'L'});
  for (uint32_t v : {blocks, pad})
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return b;
}

TEST(SideFile, LayoutAndBlockCounts) {
  SideFile s;
  ASSERT_EQ(parseSideFile(side(2, 31072), s), "");
  EXPECT_EQ(s.blocks, 2u);
  EXPECT_EQ(s.pad, 31072u);
  EXPECT_EQ(s.entries.size(), 32u);
  EXPECT_EQ(blocksFor(100000), 2u);
  EXPECT_EQ(padFor(100000), 31072u);
  EXPECT_EQ(blocksFor(131072), 2u);
  EXPECT_EQ(padFor(131072), 0u);
  EXPECT_EQ(blocksFor(0), 0u);

  Buf bad = side(2, 0);
  bad[0] = 'X';
  EXPECT_NE(parseSideFile(bad, s).find("IVD DATA"), std::string::npos);
  Buf count = side(2, 0);
  count[count.size() - 8] = 3;
  EXPECT_NE(parseSideFile(count, s).find("counts 3 blocks"), std::string::npos);
  EXPECT_NE(parseSideFile(Buf(20, 0), s).find("too short"), std::string::npos);
  Buf tail = side(1, 0);
  tail[tail.size() - 16] = 'x';
  EXPECT_NE(parseSideFile(tail, s).find("IVD TAIL"), std::string::npos);
}

}  // namespace
