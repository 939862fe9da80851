/*
 * Builds small MP4 and side files byte by byte and checks what the parsers and reports make of
 * them. The box helpers nest from the inside out, because each size is computed from a finished
 * body; movie and oneTrack put the results into a whole file. That file goes through parseMp4, and
 * the Mp4Info it returns through summarizeTrack, formatInfo and formatInfoJson. Tests of malformed
 * input damage bytes that were well formed before. The remaining tests cover the JSON text
 * helpers, the side file layout with its block arithmetic, and the key store warning.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "mp4rec/json_text.h"
#include "mp4rec/mp4_info.h"
#include "mp4rec/rec_verify.h"

namespace {

using namespace mp4rec;
using Buf = std::vector<uint8_t>;

// MP4 numbers are big-endian, so the top byte goes first: 1000 becomes 00 00 03 e8.
void be32(Buf& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void be16(Buf& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
void zeros(Buf& b, size_t n) { b.insert(b.end(), n, 0); }

// The size counts its own four bytes and the four of the type, so an empty body gives 8. The type
// must have at least four characters, since exactly four are copied.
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

// One version byte and 24 flag bits, all zero, as they open every full box.
Buf fullHeader(uint8_t version) { return {version, 0, 0, 0}; }

// Version 0 layout: two 32-bit times, time scale, duration, then 16 bits of language and 16
// unused. mdhdWithLanguage relies on those last four bytes staying at the end.
Buf mdhd(uint32_t timescale, uint32_t duration) {
  Buf b = fullHeader(0);
  zeros(b, 8);
  be32(b, timescale);
  be32(b, duration);
  zeros(b, 4);
  return box("mdhd", b);
}

// The id follows the two 32-bit times of version 0. The 68 bytes after it hold the duration,
// matrix and size fields, left at zero, so a width in a report has to come from the sample entry.
Buf tkhd(uint32_t id) {
  Buf b = fullHeader(0);
  zeros(b, 8);
  be32(b, id);
  zeros(b, 68);
  return box("tkhd", b);
}

// The last 13 bytes are 12 reserved ones and the terminator of an empty name.
Buf hdlr(const char* type) {
  Buf b = fullHeader(0);
  zeros(b, 4);
  b.insert(b.end(), type, type + 4);
  zeros(b, 13);
  return box("hdlr", b);
}

// The leading 0 says that the samples have no common size, so a table with one size per sample
// must follow. With 100 bytes each, the bit rates expected further down are easy to work out.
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

// A visual sample entry has 78 fixed bytes before its child boxes: 6 + 2 + 16 + 2 + 2 + 50. One
// byte more or less and the avcC would not be found. The record is cut after its fourth byte and
// says profile 100 (0x64), level 31 (0x1f).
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

// An audio sample entry has 28 fixed bytes before its children. The rate is 16.16 fixed point,
// hence the shift, which leaves room only for rates up to 65535.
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

// An empty header means the plain mdhd made from timescale and duration; a given one replaces it,
// and those two arguments then have no effect. The extra tables go into the stbl after stsz.
Buf trak(uint32_t id, const char* handler, const Buf& entry, uint32_t samples, uint32_t timescale, uint32_t duration,
         const Buf& tables = {}, const Buf& header = {}) {
  return box("trak",
             cat({tkhd(id), box("mdia", cat({header.empty() ? mdhd(timescale, duration) : header, hdlr(handler),
                                             box("minf", box("stbl", cat({stsd(entry), stsz(samples), tables})))}))}));
}

// A visual sample entry of that type holding one configuration box.
Buf visualEntry(const char* type, const char* recordType, const Buf& record) {
  Buf b;
  zeros(b, 6);
  be16(b, 1);
  zeros(b, 16);
  be16(b, 320);
  be16(b, 240);
  zeros(b, 50);
  return box(type, cat({b, box(recordType, record)}));
}

// An esds whose decoder specific information begins with dsi.
Buf esds(uint8_t objectTypeIndication, const Buf& dsi) {
  // Three nested descriptors: tag 3 holds tag 4, which holds tag 5 with dsi. Each length is one
  // byte, which works only below 128, as the top bit would announce another length byte. 13 covers
  // the object type, the stream type byte 0x15 and 11 zeros; 3 covers the two-byte ES id and the
  // flags.
  Buf specific = {5, static_cast<uint8_t>(dsi.size())};
  specific.insert(specific.end(), dsi.begin(), dsi.end());
  Buf config = {4, static_cast<uint8_t>(13 + specific.size()), objectTypeIndication, 0x15};
  zeros(config, 11);
  config.insert(config.end(), specific.begin(), specific.end());
  Buf es = {3, static_cast<uint8_t>(3 + config.size()), 0, 1, 0};
  es.insert(es.end(), config.begin(), config.end());
  return box("esds", cat({fullHeader(0), es}));
}

Buf audioEntry(const Buf& esdsBox) {
  Buf b;
  zeros(b, 6);
  be16(b, 1);
  zeros(b, 8);
  be16(b, 2);
  be16(b, 16);
  zeros(b, 4);
  be32(b, 48000u << 16);
  return box("mp4a", cat({b, esdsBox}));
}

// A run table (stts, ctts) of the given version.
Buf runTable(const char* type, uint8_t version, std::initializer_list<std::pair<uint32_t, int32_t>> runs) {
  // Negative values are written as two's complement, so -33 becomes ff ff ff df. Whether a reader
  // takes that as signed depends on the version, which is why the signed ctts cases pass 1.
  Buf b = fullHeader(version);
  be32(b, static_cast<uint32_t>(runs.size()));
  for (const auto& [count, value] : runs) {
    be32(b, count);
    be32(b, static_cast<uint32_t>(value));
  }
  return box(type, b);
}

Buf mdhdWithLanguage(uint32_t language) {
  Buf b = mdhd(1000, 2000);
  // The language takes the first two of the last four bytes; patching in place leaves the box size
  // right.
  b[b.size() - 4] = static_cast<uint8_t>(language >> 8);
  b[b.size() - 3] = static_cast<uint8_t>(language);
  return b;
}

// The smallest file with one track: a time scale of 1000 and a duration of 2000, so 2 s unless
// header says otherwise.
Mp4Info oneTrack(const char* handler, const Buf& entry, uint32_t samples, const Buf& tables = {},
                 const Buf& header = {}) {
  const Buf file = cat({box("ftyp", {'m', 'p', '4', '2', 0, 0, 0, 0}),
                        box("moov", trak(1, handler, entry, samples, 1000, 2000, tables, header))});
  return parseMp4(file);
}

// 2026-12-25 02:13:10 UTC in seconds since 1904.
constexpr uint32_t kCreated = 1798164790u + 2082844800u;

// The ftyp takes 16 bytes and the mdat 108, so the moov starts at 124. The audio duration is 94
// frames of 1024 samples, 96256 at 48000 Hz.
Buf movie() {
  Buf mvhd = fullHeader(0);
  be32(mvhd, kCreated);
  be32(mvhd, kCreated);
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
  // The depth counts the boxes around it: moov, trak, mdia, minf, stbl, stsd and avc1 make 7.
  for (const BoxNode& b : info.boxes) avcC = avcC || (b.type == "avcC" && b.depth == 7);
  EXPECT_TRUE(avcC);
  const std::string text = formatInfo(info);
  EXPECT_NE(text.find("track 1: video avc1, 320x240, 60 samples, 2.000 s"), std::string::npos) << text;
  // 96256 / 48000 is 2.00533, so the audio is reported slightly longer than the video's 2 s.
  EXPECT_NE(text.find("track 2: audio mp4a, 48000 Hz, 2 ch, 94 samples, 2.005 s"), std::string::npos) << text;
}

TEST(Mp4Info, BrandsCreationTimeAndJson) {
  const Buf plain = movie();
  // The same movie with two compatible brands (its ftyp is 16 bytes).
  const Mp4Info info =
      parseMp4(cat({box("ftyp", {'m', 'p', '4', '2', 0, 0, 2, 0, 'i', 's', 'o', 'm', 'a', 'v', 'c', '1'}),
                    Buf(plain.begin() + 16, plain.end())}));
  ASSERT_TRUE(info.hasBrands);
  EXPECT_EQ(info.majorBrand, "mp42");
  // The minor version bytes 0, 0, 2, 0 read as one big-endian number give 512.
  EXPECT_EQ(info.minorVersion, 512u);
  EXPECT_EQ(info.compatibleBrands, (std::vector<std::string>{"isom", "avc1"}));
  EXPECT_EQ(info.creationTime, kCreated);
  EXPECT_EQ(isoTime(kCreated), "2026-12-25T02:13:10Z");
  // 2082844800 is the number of seconds from the MP4 epoch in 1904 to the Unix epoch in 1970. A
  // time of 0 counts as not set and gives an empty string.
  EXPECT_EQ(isoTime(2082844800u), "1970-01-01T00:00:00Z");
  EXPECT_EQ(isoTime(0), "");
  const std::string text = formatInfo(info);
  EXPECT_NE(text.find("brands: mp42 (version 512), compatible isom avc1\ncreated: 2026-12-25T02:13:10Z\nboxes:\n"),
            std::string::npos)
      << text;
  const std::string json = formatInfoJson(info);
  // The parts are looked for one by one, so the text between them, such as the offsets of inner
  // boxes, is left open.
  for (const char* part :
       {"{\"brands\":{\"major\":\"mp42\",\"minor_version\":512,\"compatible\":[\"isom\",\"avc1\"]},"
        "\"creation_time\":\"2026-12-25T02:13:10Z\",\"duration\":2,\"boxes\":[{\"type\":\"ftyp\",\"offset\":0,"
        "\"size\":24},",
        "{\"type\":\"mdhd\",\"offset\":",
        "\"tracks\":[{\"id\":1,\"type\":\"video\",\"codec\":\"h264\",\"sample_entry\":\"avc1\",\"profile\":\"High\","
        "\"level\":31,\"width\":320,\"height\":240,",
        "\"sample_rate\":null,\"channels\":null},{\"id\":2,\"type\":\"audio\",\"codec\":\"aac\",\"sample_entry\":"
        "\"mp4a\",\"profile\":null,\"level\":null,\"width\":null,\"height\":null,\"frame_rate\":null,"
        "\"constant_frame_rate\":null,"})
    EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
  EXPECT_EQ(json.back(), '\n');

  // A file without brands or times says null; odd bytes of a type come out escaped.
  Buf odd = box("moov", box("a\"b\\", {}));
  const std::string bare = formatInfoJson(parseMp4(odd));
  EXPECT_NE(bare.find("{\"brands\":null,\"creation_time\":null,\"duration\":null,"), std::string::npos) << bare;
  // The backslash is escaped twice: first as an odd byte of a type, giving \x5c, and then the
  // backslash of that text for JSON. The quote gets the JSON escape alone.
  EXPECT_NE(bare.find("\"type\":\"a\\\"b\\\\x5c\""), std::string::npos) << bare;
}

TEST(Mp4Info, ProfilesAndLevelsFromTheRecords) {
  struct Case {
    const char* handler;
    Buf entry;
    const char* codec;
    const char* profile;
    const char* levelText;  // as the text report writes it; "" for none
  };
  // In avcC the second byte is the profile, the third the constraint flags and the fourth ten
  // times the level. Level 11 with flag 0x10 means 1b for Main, but stays 1.1 for High, and in
  // profile 110 the same flag means Intra. In hvcC the second byte holds the tier in bit 5 and the
  // profile in the low five bits, so 0x22 is High tier, profile 2. Its last byte here is thirty
  // times the level: 93 gives 3.1.
  const Case cases[] = {
      {"vide", visualEntry("avc1", "avcC", {1, 66, 0x40, 30}), "h264", "Constrained Baseline", "level 3,"},
      {"vide", visualEntry("avc1", "avcC", {1, 66, 0x00, 9}), "h264", "Baseline", "level 1b,"},
      {"vide", visualEntry("avc3", "avcC", {1, 77, 0x10, 11}), "h264", "Main", "level 1b,"},
      {"vide", visualEntry("avc1", "avcC", {1, 100, 0x10, 11}), "h264", "High", "level 1.1,"},
      {"vide", visualEntry("avc1", "avcC", {1, 110, 0x10, 40}), "h264", "High 10 Intra", "level 4,"},
      {"vide", visualEntry("avc1", "avcC", {1, 244, 0x00, 51}), "h264", "High 4:4:4 Predictive", "level 5.1,"},
      {"vide", visualEntry("avc1", "avcC", {1, 200, 0x00, 31}), "h264", "profile 200", "level 3.1,"},
      {"vide", visualEntry("hvc1", "hvcC", {1, 0x01, 0x60, 0, 0, 0, 0x90, 0, 0, 0, 0, 0, 93}), "hevc", "Main",
       "level 3.1, Main tier,"},
      {"vide", visualEntry("hev1", "hvcC", {1, 0x22, 0x20, 0, 0, 0, 0x90, 0, 0, 0, 0, 0, 150}), "hevc", "Main 10",
       "level 5, High tier,"},
      // profile_idc 0: the compatibility flags tell (flag 3 alone).
      {"vide", visualEntry("hvc1", "hvcC", {1, 0x00, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 60}), "hevc",
       "Main Still Picture", "level 2, Main tier,"},
      {"vide", visualEntry("hvc1", "hvcC", {1, 0x04, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 120}), "hevc", "Rext",
       "level 4, Main tier,"},
      {"vide", visualEntry("hvc1", "hvcC", {1, 0x01}), "hevc", "", ""},  // cut short: nothing read
      {"soun", audioEntry(esds(0x40, {0x12, 0x10})), "aac", "LC", ""},
      {"soun", audioEntry(esds(0x40, {0x2b, 0x8a, 0x08})), "aac", "HE-AAC", ""},
      {"soun", audioEntry(esds(0x40, {0xf9, 0x40})), "aac", "object type 42", ""},
      {"soun", audioEntry(esds(0x6b, {})), "mp3", "", ""},
  };
  // In the audio rows the top five bits of the specific information are the object type: 0x12
  // gives 2 (LC), 0x2b gives 5 (HE-AAC). 31 is an escape, with six more bits added to 32: 0xf9
  // 0x40 gives 32 + 10 = 42.
  for (const Case& c : cases) {
    const Mp4Info info = oneTrack(c.handler, c.entry, 10);
    ASSERT_EQ(info.tracks.size(), 1u);
    const TrackSummary sum = summarizeTrack(info.tracks[0]);
    EXPECT_EQ(sum.codec, c.codec) << c.profile;
    EXPECT_EQ(sum.profile, c.profile) << c.codec;
    const std::string text = formatInfo(info);
    // Cut to the codec line and what follows, so that a "level" earlier in the report cannot
    // count. Without a codec line, substr throws and the test fails.
    const std::string details = text.substr(text.find("\n    codec "));
    // The comma that ends each expected text matters: "level 3," does not match a report of "level
    // 3.1,".
    if (*c.levelText != '\0')
      EXPECT_NE(details.find(std::string(", ") + c.levelText), std::string::npos) << details;
    else
      EXPECT_EQ(details.find("level"), std::string::npos) << details;
  }
}

TEST(Mp4Info, FrameRateBitRateAndLanguage) {
  const Buf entry = visualEntry("avc1", "avcC", {1, 77, 0, 30});
  struct Case {
    const char* what;
    uint32_t samples;
    Buf tables;
    double rate;
    bool constant;
  };
  // The expected rate is samples times 1000 over the sum of the stts steps, so two steps of 40 and
  // two of 80 give 4000 / 240. Whether it is constant is judged on presentation times in sorted
  // order. With signed offsets 0, 66, -33, -33, decoding times 0, 33, 66, 99 become 0, 99, 33, 66,
  // which is even. With 99 in place of 66 the second becomes 132 and leaves a gap of 66.
  const Case cases[] = {
      {"one step", 4, runTable("stts", 0, {{4, 40}}), 25.0, true},
      // 30 fps in milliseconds: steps of 33 and 34 are one rate.
      {"rounded to the time scale", 6, runTable("stts", 0, {{2, 33}, {1, 34}, {2, 33}, {1, 34}}), 6000.0 / 200, true},
      {"two rates", 4, runTable("stts", 0, {{2, 40}, {2, 80}}), 4000.0 / 240, false},
      // Decoding times 0, 1, 2, 33 (a reorder delay), presentation 0, 99, 33, 66:
      // one step of 33 in presentation order.
      {"reordered", 4,
       cat({runTable("stts", 0, {{2, 1}, {1, 31}, {1, 33}}), runTable("ctts", 0, {{1, 0}, {1, 98}, {1, 31}, {1, 33}})}),
       4000.0 / 66, true},
      {"reordered, signed offsets", 4,
       cat({runTable("stts", 0, {{4, 33}}), runTable("ctts", 1, {{1, 0}, {1, 66}, {2, -33}})}), 4000.0 / 132, true},
      {"reordered, uneven", 4, cat({runTable("stts", 0, {{4, 33}}), runTable("ctts", 1, {{1, 0}, {1, 99}, {2, -33}})}),
       4000.0 / 132, false},
  };
  for (const Case& c : cases) {
    const Mp4Info info = oneTrack("vide", entry, c.samples, c.tables);
    ASSERT_EQ(info.tracks.size(), 1u);
    const TrackSummary sum = summarizeTrack(info.tracks[0]);
    EXPECT_NEAR(sum.frameRate, c.rate, 1e-9) << c.what;
    EXPECT_EQ(sum.constantFrameRate, c.constant) << c.what;
    // stsz gives 100 bytes a sample; mdhd 2 s.
    EXPECT_EQ(sum.bitRate, c.samples * 100 * 8 / 2) << c.what;
  }
  // Without an stts there is nothing to take a rate from, and 0 stands for unknown.
  EXPECT_EQ(summarizeTrack(oneTrack("vide", entry, 4).tracks.at(0)).frameRate, 0.0);

  struct Language {
    uint32_t code;
    const char* text;
  };
  // Three letters are packed as five bits each, counted from 0x60: 0x15c7 is 5, 14, 7, which is
  // "eng". 0 is expected as "eng" too. In 0x100 two of the groups are 0, which is no letter, and
  // the result is empty.
  for (const Language& l :
       {Language{0x55c4, "und"}, Language{0x15c7, "eng"}, Language{0, "eng"}, Language{0x100, ""}}) {
    const Mp4Info info = oneTrack("soun", audioEntry(esds(0x40, {0x12, 0x10})), 4, {}, mdhdWithLanguage(l.code));
    EXPECT_EQ(info.tracks.at(0).language, l.text) << l.code;
  }
}

TEST(JsonText, StringsAndNumbers) {
  // Bytes from 0x7f up are escaped one by one, so the output is plain ASCII even when the input is
  // not valid UTF-8.
  const std::pair<std::string, std::string> strings[] = {
      {"avc1", "\"avc1\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\b", "\"a\\\\b\""},
      {"\n\t\r", "\"\\n\\t\\r\""},
      {"\x01\x1f", "\"\\u0001\\u001f\""},
      {"\x7f\xff", "\"\\u007f\\u00ff\""},
      {"", "\"\""},
  };
  for (const auto& [text, json] : strings) EXPECT_EQ(jsonString(text), json) << json;
  // JSON has no NaN or infinity, so both become null. Trailing zeros are dropped, and a value that
  // rounds to zero loses its sign too.
  const std::pair<double, std::string> numbers[] = {
      {30.0, "30"},   {2.005, "2.005"}, {30000.0 / 1001, "29.97003"}, {-1e-9, "0"},
      {-2.5, "-2.5"}, {NAN, "null"},    {INFINITY, "null"},           {0.0, "0"},
  };
  for (const auto& [value, json] : numbers) EXPECT_EQ(jsonNumber(value), json) << json;
  // The largest 64-bit value has to keep every digit; passing through a double would round it to
  // 18446744073709551616.
  EXPECT_EQ(jsonNumber(uint64_t{18446744073709551615u}), "18446744073709551615");
  // The second argument is the most decimals to write, not a fixed count: 30.0 with 3 is still
  // "30".
  EXPECT_EQ(decimalText(328.684, 1), "328.7");
  EXPECT_EQ(decimalText(30.0, 3), "30");
}

TEST(Mp4Info, LargeSizesAndSizeZeroBoxes) {
  Buf file = box("ftyp", {'i', 's', 'o', 'm'});
  // A 64-bit size box, then a moov that runs to the end (size 0).
  be32(file, 1);
  // A size of 1 puts the real size in the eight bytes after the type. It counts the 16-byte
  // header, so 16 + 4 leaves four bytes of payload.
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
  // The moov starts at 12 + 20 = 32 in a file of 51 bytes, so the reported size is 19 and not the
  // 0 that was stored.
  EXPECT_EQ(info.boxes[2].size, file.size() - info.boxes[2].offset);
}

TEST(Mp4Info, MalformedFilesNameTheOffset) {
  Buf cut = movie();
  // The size stored in the moov still counts the ten bytes that are gone.
  cut.resize(cut.size() - 10);
  const Mp4Info a = parseMp4(cut);
  EXPECT_TRUE(a.malformed);
  EXPECT_EQ(a.errorOffset, 124u);  // the moov that runs past the end
  EXPECT_NE(a.error.find("runs past the end"), std::string::npos);

  Buf tiny = box("ftyp", {});
  // Byte 3 is the low byte of the size. A box of 4 bytes could not hold its own header, and a
  // parser that stepped on by it would read the next box from inside this one.
  tiny[3] = 4;  // size below the header
  const Mp4Info b = parseMp4(tiny);
  EXPECT_TRUE(b.malformed);
  EXPECT_EQ(b.errorOffset, 0u);

  const Mp4Info c = parseMp4(box("ftyp", {'m', 'p', '4', '2'}));
  EXPECT_TRUE(c.malformed);
  EXPECT_NE(c.error.find("no \"moov\""), std::string::npos);
  EXPECT_TRUE(parseMp4({}).malformed);

  // This box is complete but no moov follows, so the boxes read before an error stay in the
  // result. Type bytes that cannot be printed are shown as hexadecimal.
  const Mp4Info d = parseMp4(Buf{0, 0, 0, 9, 'f', 't', 0x01, 0xff, 0});
  EXPECT_EQ(d.boxes.at(0).type, "ft\\x01\\xff");
}

// Every size is right here, so depth alone stops the parser. The limit has to lie above the 7 that
// the avcC of an ordinary track needs.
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
  // The seed is fixed, so a failing round fails again with the same bytes.
  std::mt19937 rng(1234);
  const Buf good = movie();
  for (int round = 0; round < 3000; ++round) {
    Buf data = good;
    // Every third round is pure noise of 0 to 511 bytes. The others overwrite one to eight bytes
    // of the good movie, and some of those are then cut short. The cut comes last, since it can
    // leave no bytes and the modulo above it needs a size that is not zero.
    if (round % 3 == 0) {
      data.resize(rng() % 512);
      for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
    } else {
      for (int m = 0; m < 1 + round % 8; ++m) data[rng() % data.size()] = static_cast<uint8_t>(rng());
      if (round % 5 == 0) data.resize(rng() % data.size());
    }
    const Mp4Info info = parseMp4(data);
    for (const BoxNode& b : info.boxes) ASSERT_LE(b.offset, data.size());
    // The text is not looked at; the call only has to get through whatever was parsed.
    formatInfo(info);
    const std::string json = formatInfoJson(info);
    // jq reads a sample of them: whatever the bytes, the report is JSON.
    if (round % 60 == 0) {
      const std::string path = ::testing::TempDir() + "/mp4info.json";
      FILE* out = std::fopen(path.c_str(), "w");
      ASSERT_NE(out, nullptr);
      std::fputs(json.c_str(), out);
      std::fclose(out);
      // With -e, jq fails on text that is no JSON and on a missing or null "boxes"; an empty array
      // passes. jq has to be installed for this test.
      EXPECT_EQ(std::system(("jq -e .boxes " + path + " >/dev/null").c_str()), 0) << json;
    }
  }
}

// Signature, 16 bytes, 16 more per block, then a tail of 16 bytes: its own signature, block count
// and pad. These two numbers are little-endian, unlike those in the MP4 boxes.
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
  // 16 bytes for each of the 2 blocks; the 16 bytes after the signature are not part of the
  // entries.
  EXPECT_EQ(s.entries.size(), 32u);
  // A block is 65536 bytes and the pad is what the last one lacks: 100000 bytes need 2 blocks, and
  // 131072 - 100000 = 31072. An exact multiple has no pad, and an empty file no blocks.
  EXPECT_EQ(blocksFor(100000), 2u);
  EXPECT_EQ(padFor(100000), 31072u);
  EXPECT_EQ(blocksFor(131072), 2u);
  EXPECT_EQ(padFor(131072), 0u);
  EXPECT_EQ(blocksFor(0), 0u);

  Buf bad = side(2, 0);
  bad[0] = 'X';
  EXPECT_NE(parseSideFile(bad, s).find("IVD DATA"), std::string::npos);
  Buf count = side(2, 0);
  // The low byte of the count in the tail, which now says 3 while the length of the file has room
  // for 2.
  count[count.size() - 8] = 3;
  EXPECT_NE(parseSideFile(count, s).find("counts 3 blocks"), std::string::npos);
  // Even a side file with no blocks takes 40 bytes. These 20 zeros lack the signature as well, so
  // the length has to be checked first.
  EXPECT_NE(parseSideFile(Buf(20, 0), s).find("too short"), std::string::npos);
  Buf tail = side(1, 0);
  // The first byte of the tail's signature, 16 bytes before the end.
  tail[tail.size() - 16] = 'x';
  EXPECT_NE(parseSideFile(tail, s).find("IVD TAIL"), std::string::npos);
}

}  // namespace

namespace {

// The --otp warning: nothing for the default or a file that is there; a
// file that is not there, or any file when the device answers instead of
// the software module, is named.
TEST(VerifyOtp, WarnsAboutAKeyStoreThatIsNotUsed) {
  const std::string there = ::testing::TempDir() + "/present.otp";
  // An empty file will do, since these cases turn on whether it exists.
  std::FILE* f = std::fopen(there.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  struct Case {
    std::string otp;
    bool device;
    std::string warning;  // a part of it; empty: no warning
  };
  const Case cases[] = {
      {"", false, ""},
      {there, false, ""},
      {"/nonexistent/k.otp", false, "--otp /nonexistent/k.otp: no such file; it is not needed"},
      {there, true, "--otp " + there + " is not used: the security module device /dev/ovu_hsm is present"},
      {"", true, ""},
  };
  for (const Case& c : cases) {
    // Whether the device is present is passed in, so the result does not depend on the machine
    // that runs the test.
    const std::string w = otpWarning(c.otp, c.device);
    // An empty expectation is compared in full, because an empty prefix would match any warning.
    if (c.warning.empty())
      EXPECT_EQ(w, "") << c.otp;
    else
      EXPECT_EQ(w.substr(0, c.warning.size()), c.warning) << c.otp;
  }
}

}  // namespace
