// What info and meta show of a recording, read against ffprobe and against
// the file's own bytes. jq reads the JSON, so a report that is not valid
// JSON fails every case.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <sstream>

#include "cli_util.h"
#include "support/mp4_parse.h"

namespace {

using namespace clitest;

using Row = std::vector<std::string>;

// Tab-separated rows, one per line.
std::vector<Row> rows(const std::string& text) {
  std::vector<Row> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    Row row;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      row.push_back(line.substr(start, tab - start));
    // The piece after the last tab is a field too, so a line with n tabs gives n + 1 fields, and
    // empty fields are kept. Callers rely on this when they check the row's size before indexing
    // it.
    row.push_back(line.substr(start));
    out.push_back(row);
  }
  return out;
}

// The fields of program (a jq filter giving arrays) as rows; null as "null".
std::vector<Row> jqRows(const std::string& producer, const std::string& program, const std::string& dir) {
  // The filter turns null into the word because @tsv would write it as an empty field, which could
  // not be told from an empty string.
  const Result r =
      run(producer + " | jq -r " + quote(program + " | map(if . == null then \"null\" else tostring end) | @tsv"), dir);
  EXPECT_EQ(r.status, 0) << producer << "\n" << r.err;
  return rows(r.out);
}

// Turns ffprobe's rates into a number, "30/1" into 30. The text must contain a slash with a number
// on each side; std::stod throws when it finds no number.
double ratio(const std::string& fraction) {
  const size_t slash = fraction.find('/');
  return std::stod(fraction.substr(0, slash)) / std::stod(fraction.substr(slash + 1));
}

// The order of these fields is the order of Field below and of kProbeFields, so that one index
// picks the same fact from both reports. A field added here has to be added at the same place in
// the other two, and the expected row size of 15 changes with it.
constexpr const char* kTrackFields =
    ".tracks[] | [.type, .codec, .profile, .level, .width, .height, .frame_rate, .constant_frame_rate, .bit_rate, "
    ".timescale, .language, .samples, .duration, .sample_rate, .channels]";
constexpr const char* kProbeFields =
    ".streams[] | [.codec_type, .codec_name, .profile, .level, .width, .height, .avg_frame_rate, .r_frame_rate, "
    ".bit_rate, .time_base, .tags.language, .nb_frames, .duration, .sample_rate, .channels]";
// Indexes a row of either filter above. The values are positions, so kRate is 6, which is
// .frame_rate in our report and .avg_frame_rate in ffprobe's.
enum Field {
  kType,
  kCodec,
  kProfile,
  kLevel,
  kWidth,
  kHeight,
  kRate,
  kConstant,
  kBitRate,
  kTimescale,
  kLanguage,
  kSamples,
  kDuration,
  kSampleRate,
  kChannels
};

// One recording to make: the video fixture, and the audio fixture or nullptr for a file with a
// single track.
struct InfoCase {
  const char* video;
  const char* audio;
  // What the text report says of the video track before its bit rate: the
  // fixture's codec, profile and level as tests/data/make-fixtures.sh made it.
  const char* videoDetails;
};

class InfoOfFixtures : public ::testing::TestWithParam<InfoCase> {};

TEST_P(InfoOfFixtures, JsonAndTextAgreeWithFfprobeAndTheFile) {
  const InfoCase& c = GetParam();
  TempDir dir;
  std::string record = "TZ=UTC " + recBin() + " record --video " + quote(fixture(c.video)) + " --name r -q";
  if (c.audio != nullptr) record += " --audio " + quote(fixture(c.audio));
  // Taken on both sides of the run, since the exact second in which the recorder stamps the file
  // is unknown; the creation time must lie between the two, ends included.
  const std::time_t before = std::time(nullptr);
  const Result rec = run(record, dir.path());
  const std::time_t after = std::time(nullptr);
  ASSERT_EQ(rec.status, 0) << rec.err;
  const std::string path = dir.file("r.mp4");
  const auto streams = probeStreams(path);
  ASSERT_EQ(streams.size(), c.audio != nullptr ? 2u : 1u);
  EXPECT_EQ(decodeErrors(path), "");

  const std::string info = recBin() + " info --json r.mp4";
  const std::string probe = "ffprobe -v error -show_streams -show_format -of json r.mp4";
  const std::vector<Row> ours = jqRows(info, kTrackFields, dir.path());
  const std::vector<Row> theirs = jqRows(probe, kProbeFields, dir.path());
  ASSERT_EQ(ours.size(), streams.size());
  ASSERT_EQ(theirs.size(), ours.size());
  for (size_t i = 0; i < ours.size(); ++i) {
    const Row& o = ours[i];
    const Row& f = theirs[i];
    // Guards the indexing by Field below, which is unchecked.
    ASSERT_EQ(o.size(), 15u);
    ASSERT_EQ(f.size(), 15u);
    const bool video = f[kType] == "video";
    // These fields are spelled alike in both reports and compare as text, "null" included, so the
    // audio track's missing width must be missing in both. Frame rate, timescale and duration
    // differ in form and are compared on their own below.
    for (const Field same :
         {kType, kCodec, kProfile, kLevel, kWidth, kHeight, kBitRate, kLanguage, kSamples, kSampleRate, kChannels})
      EXPECT_EQ(o[same], f[same]) << c.video << " track " << i << " field " << same;
    // ffprobe gives the time base as a fraction, "1/1000", and our report gives only the
    // denominator, "1000".
    EXPECT_EQ(o[kTimescale], f[kTimescale].substr(f[kTimescale].find('/') + 1)) << i;
    EXPECT_NEAR(std::stod(o[kDuration]), std::stod(f[kDuration]), 1e-6) << i;
    if (video) {
      EXPECT_NEAR(std::stod(o[kRate]), ratio(f[kRate]), 1e-3) << i;
      // The fixtures are recorded at one rate: ffprobe finds every
      // timestamp on the grid of the mean rate.
      ASSERT_EQ(ratio(f[kConstant]), ratio(f[kRate]));
      EXPECT_EQ(o[kConstant], "true") << i;
    } else {
      // Audio tracks still carry the two frame rate keys' columns, but as null and not as 0 or
      // false.
      EXPECT_EQ(o[kRate], "null");
      EXPECT_EQ(o[kConstant], "null");
    }
  }

  // The compatible brands are joined without a separator because ffprobe reports them as one
  // string, such as "isomavc1".
  const std::vector<Row> file = jqRows(
      info, "[.brands.major, .brands.minor_version, (.brands.compatible | join(\"\")), .creation_time, .duration]",
      dir.path());
  const std::vector<Row> format = jqRows(
      probe,
      ".format | [.tags.major_brand, .tags.minor_version, .tags.compatible_brands, .tags.creation_time, .duration]",
      dir.path());
  ASSERT_EQ(file.size(), 1u);
  ASSERT_EQ(format.size(), 1u);
  const Row& o = file[0];
  const Row& f = format[0];
  ASSERT_EQ(o.size(), 5u);
  EXPECT_EQ(o[0], f[0]);
  EXPECT_EQ(o[1], f[1]);
  EXPECT_EQ(o[2], f[2]);
  // ffprobe adds microseconds: "2026-12-25T02:13:10.000000Z".
  ASSERT_EQ(o[3].size(), 20u) << o[3];
  // The first 19 characters run up to the seconds, "2026-12-25T02:13:10"; what follows is "Z" in
  // our report and the fraction in ffprobe's.
  EXPECT_EQ(o[3].substr(0, 19), f[3].substr(0, 19));
  EXPECT_NEAR(std::stod(o[4]), std::stod(f[4]), 1e-3);

  // The same facts from the bytes: ftyp, and mvhd's creation time in
  // seconds since 1904, which is the wall clock of the recording.
  const std::vector<uint8_t> bytes = readFile(path);
  const std::vector<mp4::Box> boxes = mp4::parseFile(bytes);
  const mp4::Box& ftyp = mp4::get(boxes, "ftyp");
  // The ftyp payload holds the major brand in 4 bytes, the minor version in 4, and then compatible
  // brands of 4 bytes each up to the end of the box.
  EXPECT_EQ(o[0], std::string(bytes.begin() + ftyp.payload(), bytes.begin() + ftyp.payload() + 4));
  EXPECT_EQ(o[1], std::to_string(mp4::be32(bytes, ftyp.payload() + 4)));
  EXPECT_EQ(o[2], std::string(bytes.begin() + ftyp.payload() + 8, bytes.begin() + ftyp.end()));
  const mp4::Box& mvhd = mp4::get(boxes, "moov/mvhd");
  // Version 0 stores the times in 32 bits, right after the 4 bytes of version and flags. Version 1
  // stores them in 64 bits, and the be32 read below would then return the upper half.
  ASSERT_EQ(mp4::be8(bytes, mvhd.payload()), 0);
  // 1904 to 1970 is 66 years with 17 leap days: 24107 days of 86400 seconds, which is 2082844800.
  const std::time_t created = static_cast<std::time_t>(mp4::be32(bytes, mvhd.payload() + 4)) - 2082844800;
  std::tm utc{};
  // timegm reads the fields as UTC, so the zone of the machine running the tests does not shift
  // the result as mktime would.
  strptime(o[3].c_str(), "%Y-%m-%dT%H:%M:%SZ", &utc);
  EXPECT_EQ(timegm(&utc), created) << o[3];
  EXPECT_GE(created, before);
  EXPECT_LE(created, after);
  // The tree: the top-level boxes and the children of moov, in file order.
  const std::vector<Row> top = jqRows(info, ".boxes[] | [.type, .offset, .size]", dir.path());
  // Equal counts are needed before the loop, which indexes top by the boxes found in the file.
  ASSERT_EQ(top.size(), boxes.size());
  for (size_t i = 0; i < boxes.size(); ++i)
    EXPECT_EQ(top[i], (Row{boxes[i].type, std::to_string(boxes[i].u64Offset), std::to_string(boxes[i].u64Size)}));
  const std::vector<Row> moov =
      jqRows(info, ".boxes[] | select(.type == \"moov\") | .children[] | [.type]", dir.path());
  const mp4::Box& moovBox = mp4::get(boxes, "moov");
  ASSERT_EQ(moov.size(), moovBox.children.size());
  for (size_t i = 0; i < moov.size(); ++i) EXPECT_EQ(moov[i][0], moovBox.children[i].type);

  // The text report says the same in lines of its own.
  const Result text = run(recBin() + " info r.mp4", dir.path());
  ASSERT_EQ(text.status, 0) << text.err;
  std::string compatible;
  // Splits the joined brands into groups of four and puts a space before each, so "isomavc1"
  // becomes " isom avc1" as the text report prints it.
  for (size_t i = 0; i < f[2].size(); i += 4) compatible += " " + f[2].substr(i, 4);
  // The newline at both ends makes this a match of the whole line, so extra text before or after
  // it fails the test.
  EXPECT_NE(text.out.find("\nbrands: " + f[0] + " (version " + f[1] + "), compatible" + compatible + "\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("\ncreated: " + o[3] + "\n"), std::string::npos) << text.out;
  char rate[32];
  // The report gives kbit/s with one decimal: a bit rate of 123456 has to appear as "123.5". Row 0
  // is the video track, the one c.videoDetails describes.
  std::snprintf(rate, sizeof(rate), "%.1f", std::stod(theirs[0][kBitRate]) / 1000);
  EXPECT_NE(text.out.find(std::string("\n    ") + c.videoDetails + ", 30 fps (constant), " + rate +
                          " kbit/s, timescale 1000, language " + theirs[0][kLanguage] + "\n"),
            std::string::npos)
      << text.out;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, InfoOfFixtures,
    ::testing::Values(InfoCase{"h264_main.264", "aac_48k_stereo.aac", "codec h264, profile Main, level 1.3"},
                      InfoCase{"h264_high_slices.264", "pcm_16k_mono.wav", "codec h264, profile High, level 1.3"},
                      InfoCase{"h264_bframes.264", nullptr, "codec h264, profile High, level 1.3"},
                      InfoCase{"h265_main.265", "pcm_16k_mono.wav", "codec hevc, profile Main, level 2, Main tier"},
                      InfoCase{"h265_bframes_slices.265", "aac_48k_stereo.aac",
                               "codec hevc, profile Main, level 2, Main tier"}),
    [](const auto& info) {
      // GoogleTest allows only letters, digits and underscores in these names, so the extension is
      // cut off and the audio kind is appended: "h264_main_aac". The suffix also keeps apart cases
      // that differ only in their audio.
      std::string name = info.param.video;
      name = name.substr(0, name.find('.'));
      if (info.param.audio != nullptr) name += std::string(info.param.audio).ends_with(".aac") ? "_aac" : "_pcm";
      return name;
    });

// Telemetry lines come back with their times, counted from the first
// picture of the file they landed in.
TEST(Meta, LinesComeBackWithTheirTimesPerFile) {
  TempDir dir;
  // The 60 pictures at 30 a second split into two files of 30, the second starting at 1000 ms.
  // Lines at 1200 and 1966 therefore come back as 200 and 966, while those at 0 and 500 keep their
  // times. The quotes in one line check that text is stored as it is.
  const std::string lines = "0\tstart\n500\tlat=48.1 lon=11.5\n1200\tsecond \"file\"\n1966\tlast\n";
  writeFile(dir.file("gps.txt"), std::vector<uint8_t>(lines.begin(), lines.end()));
  const Result r = run(recBin() + " record --video " + quote(fixture("h264_main.264")) +
                           " --meta gps.txt --segment 1 --out-dir rec --name s -q",
                       dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  struct Case {
    const char* file;
    const char* lines;
  };
  const Case cases[] = {
      {"rec/s_001.mp4", "0\tstart\n500\tlat=48.1 lon=11.5\n"},
      {"rec/s_002.mp4", "200\tsecond \"file\"\n966\tlast\n"},
  };
  for (const Case& c : cases) {
    const auto streams = probeStreams(dir.file(c.file));
    ASSERT_EQ(streams.size(), 1u) << c.file;
    EXPECT_EQ(streams[0].at("nb_read_frames"), "30") << c.file;
    EXPECT_EQ(decodeErrors(dir.file(c.file)), "") << c.file;
    const Result meta = run(recBin() + " meta " + c.file, dir.path());
    EXPECT_EQ(meta.status, 0) << meta.err;
    // Compared as a whole, so a line that landed in both files, or in the wrong one, fails as well
    // as a wrong time.
    EXPECT_EQ(meta.out, c.lines) << c.file;
    EXPECT_EQ(meta.err, "") << c.file;
  }
}

TEST(Meta, NothingWithoutLinesAndStatusTwoForOtherBytes) {
  TempDir dir;
  ASSERT_EQ(
      run(recBin() + " record --video " + quote(fixture("h264_main.264")) + " --name plain -q", dir.path()).status, 0);
  // A recording made without --meta is no error: status 0 and silence on both streams.
  const Result none = run(recBin() + " meta plain.mp4", dir.path());
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "");

  const std::string lines = "0\tfirst\n40\tsecond\n";
  writeFile(dir.file("gps.txt"), std::vector<uint8_t>(lines.begin(), lines.end()));
  ASSERT_EQ(
      run(recBin() + " record --video " + quote(fixture("h264_main.264")) + " --meta gps.txt --name m -q", dir.path())
          .status,
      0);
  // The same box with a line that has no time: not the recorder's lines.
  std::vector<uint8_t> bytes = readFile(dir.file("m.mp4"));
  const std::vector<mp4::Box> boxes = mp4::parseFile(bytes);  // kept: the box below refers into it
  const uint64_t u64Payload = mp4::get(boxes, "moov/meta").payload();
  // The box's payload is the text itself, starting "0\tfirst", so the tab is its second byte. The
  // assertion fails here, and not later in a puzzling way, if that layout changes.
  ASSERT_EQ(bytes[u64Payload + 1], '\t');
  // One byte replaces one byte, so box sizes and offsets stay valid and only the line's form is
  // wrong.
  bytes[u64Payload + 1] = ' ';
  writeFile(dir.file("other.mp4"), bytes);
  const Result other = run(recAsanBin() + " meta other.mp4", dir.path());
  EXPECT_EQ(other.status, 2);
  EXPECT_EQ(other.out, "");
  // The position named is where the box's text starts in the file, not the byte that was changed,
  // which is one further on.
  EXPECT_EQ(other.err, "mp4rec: other.mp4: byte " + std::to_string(u64Payload) +
                           ": the \"meta\" box holds no telemetry lines (line 1: expected MILLISECONDS<TAB>TEXT)\n");
  // Only the start of the message is fixed; the rest is the reason the file could not be read.
  const Result missing = run(recBin() + " meta nothing.mp4", dir.path());
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("mp4rec: nothing.mp4: "), std::string::npos) << missing.err;
}

}  // namespace
