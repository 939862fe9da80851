// Records built from the parameter sets of the committed streams, checked
// against what ffprobe reports of the streams and against the records that
// ffmpeg's own MP4 muxer derives from the same streams.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>

#include "codec_test_util.h"
#include "engine/config_record.h"
#include "support/temp_dir.h"

namespace {

using codec_test::Bytes;

struct Unit {
  uint32_t type;
  Bytes body;  // from the NAL header on
};

std::vector<Unit> splitUnits(const Bytes& d, bool hevc) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= d.size(); ++i) {
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
      starts.push_back(i + 3);
    }
  }
  std::vector<Unit> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : d.size();
    while (end > starts[k] && d[end - 1] == 0) {
      --end;
    }
    const uint8_t h = d[starts[k]];
    units.push_back({hevc ? (h >> 1) & 0x3Fu : h & 0x1Fu,
                     Bytes(d.begin() + static_cast<long>(starts[k]), d.begin() + static_cast<long>(end))});
  }
  return units;
}

// The stream up to its first coded picture: what an encoder hands over as
// codec private data.
Bytes headerPart(const Bytes& d, bool hevc) {
  for (size_t i = 0; i + 4 <= d.size(); ++i) {
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
      const uint32_t type = hevc ? (d[i + 3] >> 1) & 0x3Fu : d[i + 3] & 0x1Fu;
      const bool vcl = hevc ? type < 32 : (type >= 1 && type <= 5);
      if (vcl) {
        const size_t begin = i > 0 && d[i - 1] == 0 ? i - 1 : i;
        return Bytes(d.begin(), d.begin() + static_cast<long>(begin));
      }
    }
  }
  return d;
}

const Unit& firstOf(const std::vector<Unit>& units, uint32_t type) {
  for (const Unit& u : units) {
    if (u.type == type) {
      return u;
    }
  }
  throw std::runtime_error("unit missing");
}

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) {
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) {
    out.append(buf, n);
  }
  pclose(p);
  return out;
}

std::map<std::string, std::string> probe(const std::string& path) {
  std::map<std::string, std::string> fields;
  std::istringstream in(run("ffprobe -v error -select_streams v:0 -show_streams '" + path + "'"));
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) {
      fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  return fields;
}

using mp4mux_test::TempDir;

// The body of the first box of the given type in an MP4 file made by ffmpeg
// from the raw stream.
Bytes ffmpegRecord(const std::string& stream, const char* type) {
  TempDir dir;
  const std::string mp4 = dir.path() + "/copy.mp4";
  run("ffmpeg -v error -i '" + stream + "' -c copy -f mp4 '" + mp4 + "' 2>&1");
  const Bytes f = codec_test::readFile(mp4);
  for (size_t i = 4; i + 4 <= f.size(); ++i) {
    if (memcmp(&f[i], type, 4) == 0) {
      const size_t size = static_cast<size_t>(f[i - 4]) << 24 | f[i - 3] << 16 | f[i - 2] << 8 | f[i - 1];
      if (size >= 8 && i - 4 + size <= f.size()) {
        return Bytes(f.begin() + static_cast<long>(i + 4), f.begin() + static_cast<long>(i - 4 + size));
      }
    }
  }
  return {};
}

std::string fixture(const char* name) { return std::string(MP4MUX_TEST_DATA) + "/" + name; }

struct AvcFixture {
  const char* file;
  uint32_t profileIdc;
};

class AvcFixtureTest : public ::testing::TestWithParam<AvcFixture> {};

TEST_P(AvcFixtureTest, RecordMatchesTheStream) {
  const std::string path = fixture(GetParam().file);
  const Bytes stream = codec_test::readFile(path);
  ASSERT_FALSE(stream.empty());
  const Bytes head = headerPart(stream, false);
  const std::vector<Unit> units = splitUnits(head, false);

  codec_test::MemInst inst;
  ASSERT_EQ(WriteBoxAvcc(inst.get(), head.data(), static_cast<uint32_t>(head.size())), 0);
  const Bytes rec = inst.written();
  const Bytes& sps = firstOf(units, 7).body;
  const Bytes& pps = firstOf(units, 8).body;
  // High profiles end in chroma_format, the two bit depths and no SPS extension.
  const size_t formatFields = GetParam().profileIdc == 100 ? 4 : 0;
  ASSERT_EQ(rec.size(), 11 + sps.size() + pps.size() + formatFields);

  const auto info = probe(path);
  ASSERT_EQ(info.at("codec_name"), "h264");
  EXPECT_EQ(rec[1], GetParam().profileIdc);
  EXPECT_EQ(std::to_string(rec[3]), info.at("level"));
  EXPECT_EQ(info.at("pix_fmt"), "yuv420p");
  EXPECT_EQ(Bytes(rec.begin() + 8, rec.begin() + 8 + static_cast<long>(sps.size())), sps);
  const auto ppsAt = rec.begin() + 11 + static_cast<long>(sps.size());
  EXPECT_EQ(Bytes(ppsAt, ppsAt + static_cast<long>(pps.size())), pps);
  if (formatFields != 0) {
    EXPECT_EQ(codec_test::hex(Bytes(rec.end() - 4, rec.end())), "fdf8f800");  // 4:2:0, 8-bit
  }

  // ffmpeg writes the same record, the high-profile fields included.
  EXPECT_EQ(codec_test::hex(ffmpegRecord(path, "avcC")), codec_test::hex(rec));
}

INSTANTIATE_TEST_SUITE_P(Streams, AvcFixtureTest,
                         ::testing::Values(AvcFixture{"h264_main.264", 77}, AvcFixture{"h264_bframes.264", 100}),
                         [](const auto& info) { return std::string(info.param.profileIdc == 77 ? "Main" : "High"); });

TEST(HevcFixtureTest, RecordMatchesTheStream) {
  const std::string path = fixture("h265_main.265");
  const Bytes stream = codec_test::readFile(path);
  ASSERT_FALSE(stream.empty());
  const Bytes head = headerPart(stream, true);
  const std::vector<Unit> units = splitUnits(head, true);

  codec_test::MemInst inst;
  ASSERT_EQ(WriteBoxHvcc(inst.get(), head.data(), static_cast<uint32_t>(head.size())), 0);
  const Bytes rec = inst.written();

  const auto info = probe(path);
  ASSERT_EQ(info.at("codec_name"), "hevc");
  ASSERT_EQ(info.at("profile"), "Main");
  EXPECT_EQ(rec[1] & 0x1F, 1);  // general_profile_idc Main
  EXPECT_EQ(std::to_string(rec[12]), info.at("level"));
  ASSERT_EQ(info.at("pix_fmt"), "yuv420p");
  EXPECT_EQ(rec[16], 0xFD);  // 4:2:0
  EXPECT_EQ(rec[17], 0xF8);  // 8-bit luma
  EXPECT_EQ(rec[18], 0xF8);  // 8-bit chroma

  // The arrays: VPS, SPS and PPS as the stream has them.
  size_t at = 23;
  ASSERT_EQ(rec[22], 3);
  for (uint32_t type : {32u, 33u, 34u}) {
    const Bytes& body = firstOf(units, type).body;
    ASSERT_GE(rec.size(), at + 5 + body.size());
    EXPECT_EQ(rec[at], 0x80 | type);
    EXPECT_EQ(rec[at + 1] << 8 | rec[at + 2], 1);
    EXPECT_EQ(static_cast<size_t>(rec[at + 3] << 8 | rec[at + 4]), body.size());
    EXPECT_EQ(Bytes(rec.begin() + static_cast<long>(at + 5), rec.begin() + static_cast<long>(at + 5 + body.size())),
              body);
    at += 5 + body.size();
  }
  EXPECT_EQ(at, rec.size());

  // ffmpeg derives the same head; without a segmentation bound this record
  // promises no parallelism (0xFC) where ffmpeg keeps the PPS's kind.
  const Bytes ref = ffmpegRecord(path, "hvcC");
  ASSERT_GE(ref.size(), 23u);
  Bytes ours(rec.begin(), rec.begin() + 23), theirs(ref.begin(), ref.begin() + 23);
  EXPECT_EQ(ours[13] << 8 | ours[14], 0xF000);
  EXPECT_EQ(ours[15], 0xFC);
  ours[15] = theirs[15];
  EXPECT_EQ(codec_test::hex(ours), codec_test::hex(theirs));
}

}  // namespace
