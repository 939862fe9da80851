// The recorder command run as a user runs it, on the committed streams;
// every recording is checked with ffprobe and decoded with ffmpeg.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include <algorithm>
#include <cmath>
#include <random>
#include <regex>

#include "cli_util.h"
#include "es/adts_reader.h"
#include "es/annexb_splitter.h"
#include "es/mapped_file.h"
#include "es/wav_reader.h"
#include "mp4rec/mp4_info.h"

namespace {

using namespace clitest;

// Length of the fixtures in seconds: 60 pictures at 30 a second. The audio runs slightly longer,
// hence the wider tolerance where its duration is checked.
constexpr double kSeconds = 2.0;

// Counts the access units the splitter finds in the fixture, so expected counts follow the fixture
// instead of being written into the tests. The mapping is declared before the splitter that works
// on its bytes, and so is destroyed after it.
size_t videoFrames(const std::string& name, mp4rec::VideoCodec codec) {
  mp4rec::MappedFile file(fixture(name));
  mp4rec::AnnexBSplitter splitter(codec, file.data());
  size_t n = 0;
  while (splitter.next()) ++n;
  return n;
}

// Counts what the reader hands out one at a time, which is what should become one sample each in
// the recording. The extension picks the reader; whatever does not end in ".aac" is read as WAV.
size_t audioFrames(const std::string& name) {
  mp4rec::MappedFile file(fixture(name));
  size_t n = 0;
  if (name.ends_with(".aac")) {
    mp4rec::AdtsReader reader(file.data());
    while (reader.next()) ++n;
  } else {
    mp4rec::WavReader reader(file.data());
    while (reader.next()) ++n;
  }
  return n;
}

// A missing or "N/A" value becomes NaN, which equals nothing and is near nothing. The checks on it
// therefore fail, instead of passing by chance as they could with 0.
double number(const Fields& f, const char* key) {
  const auto it = f.find(key);
  return it == f.end() || it->second == "N/A" ? NAN : std::stod(it->second);
}

// A missing key gives an empty string, so the comparison fails with a readable message where at()
// would throw.
std::string field(const Fields& f, const char* key) {
  const auto it = f.find(key);
  return it == f.end() ? "" : it->second;
}

// A recording to make and what ffprobe should say of it. The three audio expectations are read
// only when audio is not nullptr; video-only rows fill them with "" and 0.
struct Fixture {
  const char* video;
  mp4rec::VideoCodec codec;
  const char* audio;  // or nullptr
  const char* videoCodecName;
  const char* audioCodecName;
  int sampleRate;
  int channels;
};

class RecordsFixtures : public ::testing::TestWithParam<Fixture> {};

TEST_P(RecordsFixtures, FilesPlayWithEveryFrame) {
  const Fixture& fx = GetParam();
  TempDir dir;
  // No --quiet here: the "opened", "closed" and "recorded" lines on standard output are checked
  // below.
  std::string command = recBin() + " record --video " + quote(fixture(fx.video)) + " --out-dir out --name rec";
  if (fx.audio != nullptr) command += " --audio " + quote(fixture(fx.audio));
  const Result r = run(command, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string path = dir.file("out/rec.mp4");
  EXPECT_NE(r.out.find("opened out/rec.mp4\n"), std::string::npos) << r.out;
  const size_t frames = videoFrames(fx.video, fx.codec);
  EXPECT_NE(r.out.find("closed out/rec.mp4: " + std::to_string(frames) + " frames, 2.000 s, "), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("recorded 1 files"), std::string::npos);

  const auto streams = probeStreams(path);
  ASSERT_EQ(streams.size(), fx.audio ? 2u : 1u);
  const Fields& v = streams[0];
  EXPECT_EQ(field(v, "codec_type"), "video");
  EXPECT_EQ(field(v, "codec_name"), fx.videoCodecName);
  EXPECT_EQ(field(v, "width"), "320");
  EXPECT_EQ(field(v, "height"), "240");
  // nb_frames is what the container declares and nb_read_frames what ffprobe counted by reading,
  // so the sample tables and the media data are both held to the fixture.
  EXPECT_EQ(number(v, "nb_frames"), frames);
  EXPECT_EQ(number(v, "nb_read_frames"), frames);
  EXPECT_NEAR(number(v, "duration"), kSeconds, 0.001);
  if (fx.audio != nullptr) {
    const Fields& a = streams[1];
    EXPECT_EQ(field(a, "codec_type"), "audio");
    EXPECT_EQ(field(a, "codec_name"), fx.audioCodecName);
    EXPECT_EQ(number(a, "sample_rate"), fx.sampleRate);
    EXPECT_EQ(number(a, "channels"), fx.channels);
    EXPECT_EQ(number(a, "nb_frames"), audioFrames(fx.audio));
    // AAC comes in frames of 1024 samples, 21.3 ms at 48 kHz, so a track cannot end at exactly 2
    // s. The fixture's 95 frames last 2.027 s, which is inside the 0.03 s allowed.
    EXPECT_NEAR(number(a, "duration"), kSeconds, 0.03);
  }
  EXPECT_EQ(decodeErrors(path), "");
  const std::vector<std::string> flags = packetFlags(path, 0);
  ASSERT_FALSE(flags.empty());
  // "K" marks a key frame. A file whose first picture is none could not be decoded from its start.
  EXPECT_EQ(flags[0].substr(0, 1), "K");

  const Result info = run(recBin() + " info out/rec.mp4", dir.path());
  ASSERT_EQ(info.status, 0) << info.err;
  const std::string codec = fx.codec == mp4rec::VideoCodec::h264 ? "avc1" : "hvc1";
  EXPECT_NE(info.out.find("track 1: video " + codec + ", 320x240, " + std::to_string(frames) + " samples, 2.000 s"),
            std::string::npos)
      << info.out;
  // Offset and size depend on the recording, so only the shape of the line is checked; the two
  // leading spaces belong to it.
  EXPECT_TRUE(std::regex_search(info.out, std::regex("\n  moov +offset +[0-9]+  size +[0-9]+\n"))) << info.out;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, RecordsFixtures,
    ::testing::Values(
        Fixture{"h264_main.264", mp4rec::VideoCodec::h264, nullptr, "h264", "", 0, 0},
        Fixture{"h264_main.264", mp4rec::VideoCodec::h264, "aac_48k_stereo.aac", "h264", "aac", 48000, 2},
        Fixture{"h264_main.264", mp4rec::VideoCodec::h264, "pcm_16k_mono.wav", "h264", "pcm_s16le", 16000, 1},
        Fixture{"h265_main.265", mp4rec::VideoCodec::h265, nullptr, "hevc", "", 0, 0},
        Fixture{"h265_main.265", mp4rec::VideoCodec::h265, "aac_48k_stereo.aac", "hevc", "aac", 48000, 2}),
    [](const auto& info) {
      // The same video appears with and without audio, so the name needs both parts to be unique:
      // "H264", "H264WithAac", "H264WithWav".
      std::string name = std::string(info.param.codec == mp4rec::VideoCodec::h264 ? "H264" : "H265");
      if (info.param.audio != nullptr) name += std::string(info.param.audio).ends_with(".aac") ? "WithAac" : "WithWav";
      return name;
    });

TEST(Record, SegmentsAddUpAndEachStartsWithASyncFrame) {
  TempDir dir;
  const Result r = run(recBin() + " record --video " + quote(fixture("h264_main.264")) + " --audio " +
                           quote(fixture("aac_48k_stereo.aac")) + " --out-dir out --name seg --segment 1 --quiet",
                       dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(listDir(dir.file("out")), (std::vector<std::string>{"seg_001.mp4", "seg_002.mp4"}));
  // Summed over the segments and compared with the whole fixture after the loop: a frame lost or
  // written twice at the cut changes the sum. A count ffprobe does not report is NaN and spoils
  // the sum too.
  double video = 0, audio = 0;
  for (const char* name : {"out/seg_001.mp4", "out/seg_002.mp4"}) {
    const std::string path = dir.file(name);
    const auto streams = probeStreams(path);
    ASSERT_EQ(streams.size(), 2u) << name;
    video += number(streams[0], "nb_read_frames");
    audio += number(streams[1], "nb_read_frames");
    // Each segment gets 30 of the 60 pictures, which is 1 s. Only video is held to this, since
    // audio frames do not end on the picture boundary.
    EXPECT_NEAR(number(streams[0], "duration"), 1.0, 0.001) << name;
    const auto flags = packetFlags(path, 0);
    ASSERT_FALSE(flags.empty());
    // A segment has to play without the one before it, so the cut must fall on a key frame.
    EXPECT_EQ(flags[0].substr(0, 1), "K") << name;
    EXPECT_EQ(decodeErrors(path), "") << name;
  }
  EXPECT_EQ(video, videoFrames("h264_main.264", mp4rec::VideoCodec::h264));
  EXPECT_EQ(audio, audioFrames("aac_48k_stereo.aac"));
}

TEST(Record, CaptureTimeNamesFromPrefixAndSuffix) {
  TempDir dir;
  const Result r = run(recBin() + " record --video " + quote(fixture("h265_main.265")) +
                           " --out-dir cam --prefix front --suffix ev --segment 1 --timed-flush 1",
                       dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto names = listDir(dir.file("cam"));
  ASSERT_EQ(names.size(), 2u);
  size_t frames = 0;
  for (const std::string& name : names) {
    // The names depend on the time of the run, so the test takes them from the directory and
    // checks their form: prefix, eight digits of date, six of time, suffix. The count of two above
    // also shows that the segments did not share a name and overwrite each other.
    EXPECT_TRUE(std::regex_match(name, std::regex("front_[0-9]{8}_[0-9]{6}_ev\\.mp4"))) << name;
    EXPECT_NE(r.out.find("opened cam/" + name + "\n"), std::string::npos) << r.out;
    const auto streams = probeStreams(dir.file("cam/" + name));
    ASSERT_EQ(streams.size(), 1u);
    frames += static_cast<size_t>(number(streams[0], "nb_read_frames"));
    EXPECT_EQ(decodeErrors(dir.file("cam/" + name)), "");
  }
  EXPECT_EQ(frames, videoFrames("h265_main.265", mp4rec::VideoCodec::h265));
}

TEST(Record, MetadataLandsInTheMetaBox) {
  TempDir dir;
  writeFile(dir.file("gps.txt"), {});
  {
    // The last of the 60 pictures is shown at 59/30 s, about 1967 ms. The line at 1960 still
    // belongs to the recording and the one at 5000 does not; it is left out with a warning, and
    // the status stays 0.
    const std::string text = "0\tlat=48.1 lon=11.5\n1000\tlat=48.2 lon=11.6\n1960\tlast\n5000\tafter the end\n";
    writeFile(dir.file("gps.txt"), std::vector<uint8_t>(text.begin(), text.end()));
  }
  const Result r = run(recBin() + " record --video " + quote(fixture("h264_main.264")) + " --audio " +
                           quote(fixture("pcm_16k_mono.wav")) + " --meta gps.txt --name m --quiet",
                       dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("1 lines come after the last picture"), std::string::npos) << r.err;
  const std::string path = dir.file("m.mp4");
  mp4rec::MappedFile file(path);
  // Read with the project's own parser, as the text has to be compared byte by byte, line ends
  // included.
  const mp4rec::Mp4Info info = mp4rec::parseMp4(file.data());
  ASSERT_FALSE(info.malformed) << info.error;
  ASSERT_TRUE(info.hasMeta);
  EXPECT_EQ(info.metaText, "0\tlat=48.1 lon=11.5\n1000\tlat=48.2 lon=11.6\n1960\tlast\n");
  const auto streams = probeStreams(path);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(number(streams[0], "nb_read_frames"), 60);
  EXPECT_EQ(decodeErrors(path), "");
}

// Recovery checkpoints: one record a second by default, none with 0; the
// file plays either way.
TEST(Record, CheckpointsEverySecondByDefaultAndNoneWithZero) {
  // The bytes to search for in the file. The hexadecimal escape ends at the "M", which is no
  // hexadecimal digit, and there is no zero byte, so the whole literal reaches the std::string.
  const std::string marker = "\x8bMXCKPT\r\n\x1a\n";
  struct Case {
    const char* args;
    size_t records;
  };
  // An empty argument must behave like --checkpoint 1. Each case gets its own directory, so the
  // file counted is the one this run made.
  for (const Case& c : {Case{"", 2}, Case{" --checkpoint 1", 2}, Case{" --checkpoint 0", 0}}) {
    SCOPED_TRACE(c.args);
    TempDir dir;
    const Result r = run(recBin() + " record --video " + quote(fixture("h264_main.264")) + " --audio " +
                             quote(fixture("aac_48k_stereo.aac")) + " --name k --quiet" + c.args,
                         dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<uint8_t> data = readFile(dir.file("k.mp4"));
    const std::string bytes(data.begin(), data.end());
    size_t found = 0;
    // Searches the raw bytes without following the box structure, and starts one past each hit, so
    // the loop moves on and ends at npos.
    for (size_t p = bytes.find(marker); p != std::string::npos; p = bytes.find(marker, p + 1)) ++found;
    // Records before the first frame at or after 1 s and 2 s (the audio
    // runs a little past 2 s); the finish writes none.
    EXPECT_EQ(found, c.records);
    const auto streams = probeStreams(dir.file("k.mp4"));
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(number(streams[0], "nb_read_frames"), 60);
    EXPECT_EQ(decodeErrors(dir.file("k.mp4")), "");
  }
  TempDir dir;
  // A negative number, something that is no number, and a number that is too large all get the
  // same message and status 2.
  for (const char* bad : {"-1", "x", "3601"}) {
    const Result r =
        run(recBin() + " record --video " + quote(fixture("h264_main.264")) + " --checkpoint " + bad, dir.path());
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_NE(r.err.find("--checkpoint wants whole seconds"), std::string::npos) << r.err;
  }
}

// The creation and modification times of mvhd, tkhd and mdhd zeroed: the
// rest of two recordings of the same inputs is the same, byte for byte.
void zeroTimes(std::vector<uint8_t>& data, size_t from, size_t to) {
  // Reads n bytes at an offset, most significant first, as MP4 stores its numbers: 00 00 01 00
  // gives 256. It does no bounds check; the callers below test for room first.
  const auto be = [&](size_t at, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | data[at + static_cast<size_t>(i)];
    return v;
  };
  // Walks the boxes lying side by side in [from, to). The condition keeps room for a whole 8-byte
  // header, so a shorter remainder ends the walk.
  for (size_t at = from; at + 8 <= to;) {
    uint64_t size = be(at, 4);
    size_t head = 8;
    // A size of 1 means that the real size follows the type as a 64-bit number, which makes the
    // header 16 bytes long.
    if (size == 1 && at + 16 <= to) {
      size = be(at + 8, 8);
      head = 16;
    }
    // A size below the header would stop the walk from advancing, and one past the range would
    // lead outside the data. A size of 0, which MP4 uses for "up to the end", also ends the walk
    // here.
    if (size < head || size > to - at) return;
    const std::string type(data.begin() + static_cast<long>(at) + 4, data.begin() + static_cast<long>(at) + 8);
    // Only these containers lead to the three boxes wanted; mdat and the others are stepped over
    // by their size.
    if (type == "moov" || type == "trak" || type == "mdia") zeroTimes(data, at + head, at + size);
    // 28 bytes are an 8-byte header, 4 bytes of version and flags and two 64-bit times, so the
    // fill below stays inside the box for either version.
    if ((type == "mvhd" || type == "tkhd" || type == "mdhd") && size >= 28) {
      // The byte after the header is the version. Version 1 has two times of 8 bytes, 16 in all,
      // and version 0 two of 4. Both start at byte 12 of the box.
      const size_t n = data[at + 8] == 1 ? 16 : 8;
      std::fill_n(data.begin() + static_cast<long>(at) + 12, n, 0);
    }
    at += size;
  }
}

TEST(Record, TheWriteThreadWritesWhatTheRecordingThreadWould) {
  TempDir dir;
  const std::string inputs = " --video " + quote(fixture("h264_main.264")) + " --audio " +
                             quote(fixture("aac_48k_stereo.aac")) + " --segment 1 --checkpoint 0 --quiet";
  // The two runs differ in who writes the file and, because they run one after the other, in their
  // time stamps. zeroTimes removes the second difference, so that any other byte that differs
  // counts.
  const Result a = run(recBin() + " record" + inputs + " --out-dir thread --name s", dir.path());
  ASSERT_EQ(a.status, 0) << a.err;
  const Result b = run(recBin() + " record" + inputs + " --out-dir caller --name s --no-write-thread", dir.path());
  ASSERT_EQ(b.status, 0) << b.err;
  const std::vector<std::string> names = listDir(dir.file("thread"));
  // Both directories must list the same files, since the loop takes its names from one and reads
  // from both.
  ASSERT_EQ(names, listDir(dir.file("caller")));
  ASSERT_EQ(names.size(), 2u);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> threaded = readFile(dir.file("thread/" + name));
    std::vector<uint8_t> direct = readFile(dir.file("caller/" + name));
    zeroTimes(threaded, 0, threaded.size());
    zeroTimes(direct, 0, direct.size());
    EXPECT_EQ(threaded.size(), direct.size());
    // Compared with == inside EXPECT_TRUE so that a failure does not print two whole recordings;
    // the size check above gives the first hint.
    EXPECT_TRUE(threaded == direct);
    const auto streams = probeStreams(dir.file("thread/" + name));
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(number(streams[0], "nb_read_frames"), 30);
    EXPECT_EQ(decodeErrors(dir.file("thread/" + name)), "");
  }
}

TEST(Record, AudioAloneIsRefused) {
  TempDir dir;
  // Two ways to end up without video: none given, and an AAC stream passed as the video. Both must
  // be refused before a file is created, which the empty directory shows at the end.
  for (const std::string& args :
       {" --audio " + quote(fixture("aac_48k_stereo.aac")), " --video " + quote(fixture("aac_48k_stereo.aac"))}) {
    const Result r = run(recBin() + " record" + args, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("a video input is required"), std::string::npos) << r.err;
  }
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{});
}

// A key k.key, and the fixtures recorded with it into rec/p.mp4 with the
// side file side/p.mp4.has.
Result recordProtected(const TempDir& dir) {
  const Result key = run(recBin() + " keygen --out k.key", dir.path());
  // A failed keygen is returned as the result, so the caller's ASSERT on the status shows its
  // output and not that of a recording without a key.
  if (key.status != 0) return key;
  return run(recBin() + " record --video " + quote(fixture("h264_main.264")) + " --audio " +
                 quote(fixture("aac_48k_stereo.aac")) +
                 " --out-dir rec --name p --encrypt --key k.key --side-dir side --otp otp.bin --quiet",
             dir.path());
}

TEST(Protected, VerifyAcceptsTheRecordingAndNamesAChangedBlock) {
  TempDir dir;
  const Result r = recordProtected(dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string path = dir.file("rec/p.mp4");
  const auto streams = probeStreams(path);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(number(streams[0], "nb_read_frames"), 60);
  EXPECT_EQ(number(streams[1], "nb_read_frames"), audioFrames("aac_48k_stereo.aac"));
  EXPECT_EQ(decodeErrors(path), "");
  const std::vector<uint8_t> original = readFile(path);
  // With more than 65536 bytes there are at least two blocks, so the message can be checked for a
  // block other than the first.
  ASSERT_GT(original.size(), 65536u) << "the recording spans two blocks";
  // Rounds up, since the last block may be short: 65536 bytes are 1 block and 65537 bytes are 2.
  const uint32_t blocks = static_cast<uint32_t>((original.size() + 65535) / 65536);

  const std::string verify = recBin() + " verify rec/p.mp4 --key k.key --side side/p.mp4.has --otp otp.bin";
  const Result ok = run(verify, dir.path());
  EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
  EXPECT_EQ(ok.out, "rec/p.mp4: side file side/p.mp4.has (given with --side)\nrec/p.mp4: " + std::to_string(blocks) +
                        " blocks verified\n");

  // One changed byte in each block in turn, and in the mdat size that was
  // patched at the end.
  for (const uint64_t offset : {uint64_t{70000}, uint64_t{40}, uint64_t{original.size() - 1}}) {
    // Starts from the untouched bytes in each round, so exactly one byte is wrong and exactly one
    // block may be named.
    std::vector<uint8_t> changed = original;
    changed[offset] ^= 0x01;
    writeFile(path, changed);
    const Result bad = run(verify, dir.path());
    EXPECT_EQ(bad.status, 1) << offset;
    // Blocks count from 0: offset 70000 is in block 1, bytes 65536 to 131071, and offset 40 in
    // block 0. The last block ends with the file, hence the minimum below.
    const uint64_t block = offset / 65536;
    const uint64_t last = std::min<uint64_t>(block * 65536 + 65535, original.size() - 1);
    EXPECT_EQ(bad.out, "rec/p.mp4: side file side/p.mp4.has (given with --side)\nrec/p.mp4: block " +
                           std::to_string(block) + " (bytes " + std::to_string(block * 65536) + " to " +
                           std::to_string(last) + ") does not match its integrity value\n")
        << offset;
  }
  writeFile(path, original);
  // The side file beside the recording is the default; here it is not there.
  EXPECT_EQ(run(recBin() + " verify rec/p.mp4 --key k.key --otp otp.bin", dir.path()).status, 2);
  ASSERT_EQ(run(recBin() + " keygen --out other.key", dir.path()).status, 0);
  const Result wrongKey =
      run(recBin() + " verify rec/p.mp4 --key other.key --side side/p.mp4.has --otp otp.bin", dir.path());
  // A wrong key gives status 1, like a recording that does not match, and not the 2 used for input
  // that cannot be read.
  EXPECT_EQ(wrongKey.status, 1);
  EXPECT_NE(wrongKey.err.find("wrong key"), std::string::npos) << wrongKey.err;
}

// Where verify takes the side file from, what it says about it, and its
// status: --side, else --side-dir, else beside the recording; a side file
// that is not one is malformed input (2), as is one that is not there. The
// --otp file is not read for a recording keyed by its key file: one that
// is missing is reported, and changes nothing.
TEST(Protected, VerifyFindsTheSideFileAndSaysWhichItUsed) {
  TempDir dir;
  const Result r = recordProtected(dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(decodeErrors(dir.file("rec/p.mp4")), "");
  const std::vector<uint8_t> side = readFile(dir.file("side/p.mp4.has"));
  // Four bytes fewer cut into the 16-byte tail. verify looks for the tail in the last 16 bytes of
  // the shortened file, so the position it reports is side.size() - 4 - 16, the size minus 20
  // expected below.
  writeFile(dir.file("cut.has"), std::vector<uint8_t>(side.begin(), side.end() - 4));
  // An empty key store that exists: its run must give no warning, while the run naming the missing
  // otp.bin must, and both succeed.
  writeFile(dir.file("store.otp"), {});
  const std::string verified =
      "rec/p.mp4: " + std::to_string((readFile(dir.file("rec/p.mp4")).size() + 65535) / 65536) + " blocks verified\n";
  const std::string missingOtp =
      "mp4rec: warning: --otp otp.bin: no such file; it is not needed, since the recording is keyed by the key file "
      "and the software security module reads its key store only for keys held in OTP\n";
  // The arguments added to the same verify command, and what must come out. When the side file
  // could not be opened, out is empty; when it was opened but rejected, out still names it.
  struct Case {
    const char* args;
    int status;
    std::string out;
    std::string err;  // all of standard error, or (ending in "...") its start
  };
  const Case cases[] = {
      {"--side-dir side", 0, "rec/p.mp4: side file side/p.mp4.has (in --side-dir)\n" + verified, ""},
      {"--side-dir=side/ --otp store.otp", 0, "rec/p.mp4: side file side/p.mp4.has (in --side-dir)\n" + verified, ""},
      {"--side side/p.mp4.has --otp otp.bin", 0, "rec/p.mp4: side file side/p.mp4.has (given with --side)\n" + verified,
       missingOtp},
      {"", 2, "",
       "mp4rec: rec/p.mp4.has (beside the recording): cannot open: No such file or directory; give the --side-dir of "
       "the "
       "recording, or --side\n"},
      {"--side-dir nowhere", 2, "", "mp4rec: nowhere/p.mp4.has (in --side-dir): ..."},
      {"--side k.key", 2, "rec/p.mp4: side file k.key (given with --side)\n",
       "mp4rec: k.key: byte 0: no \"IVD DATA\" header\n"},
      {"--side cut.has", 2, "rec/p.mp4: side file cut.has (given with --side)\n",
       "mp4rec: cut.has: byte " + std::to_string(side.size() - 20) + ": no \"IVD TAIL\" at the end\n"},
  };
  // None of these runs may change the directory, since the case without arguments depends on there
  // being no side file beside the recording yet.
  for (const Case& c : cases) {
    const Result v = run(recBin() + " verify rec/p.mp4 --key k.key " + c.args, dir.path());
    EXPECT_EQ(v.status, c.status) << c.args << ": " << v.out << v.err;
    EXPECT_EQ(v.out, c.out) << c.args;
    // The dots stand for the system's reason, which is left open; removing them leaves the start
    // that has to match. A shorter message fails the comparison, because substr then returns it
    // whole.
    if (c.err.ends_with("..."))
      EXPECT_EQ(v.err.substr(0, c.err.size() - 3), c.err.substr(0, c.err.size() - 3)) << c.args;
    else
      EXPECT_EQ(v.err, c.err) << c.args;
  }
  // Beside the recording, once it is there.
  writeFile(dir.file("rec/p.mp4.has"), side);
  const Result beside = run(recBin() + " verify rec/p.mp4 --key k.key", dir.path());
  EXPECT_EQ(beside.status, 0) << beside.err;
  EXPECT_EQ(beside.out, "rec/p.mp4: side file rec/p.mp4.has (beside the recording)\n" + verified);
  EXPECT_EQ(beside.err, "");
}

// verify proves a whole recording, not only blocks that match: a recording
// cut short (with its side file cut to match, which needs no key), cut
// short alone, or grown is refused in words.
TEST(Protected, VerifyRefusesARecordingThatIsNotWhole) {
  TempDir dir;
  const Result r = recordProtected(dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<uint8_t> original = readFile(dir.file("rec/p.mp4"));
  const std::vector<uint8_t> side = readFile(dir.file("side/p.mp4.has"));
  ASSERT_GT(original.size(), 65536u);
  const uint64_t blocks = (original.size() + 65535) / 65536;

  // The first block and a side file that ends after its value.
  std::vector<uint8_t> cutSide(side.begin(), side.begin() + 24 + 16);
  // The side file keeps its 24-byte header and the first 16-byte value, 40 bytes, and gets a
  // closing tail of 16. It is consistent with a recording of one block, so matching blocks alone
  // would not reveal the cut.
  const uint8_t tail[16] = {'I', 'V', 'D', ' ', 'T', 'A', 'I', 'L', 1, 0, 0, 0, 0, 0, 0, 0};
  cutSide.insert(cutSide.end(), tail, tail + sizeof(tail));
  std::vector<uint8_t> grown = original;
  grown.insert(grown.end(), 10, 0);
  // Each case pairs recording bytes with side file bytes and the words verify must use. In the
  // last two the side file is the true one, so the difference in length, 1000 or 10 bytes, can be
  // stated exactly.
  const struct {
    const char* what;
    std::vector<uint8_t> data;
    std::vector<uint8_t> side;
    std::string expected;
  } cases[] = {
      {"cut at a block with its side file", std::vector<uint8_t>(original.begin(), original.begin() + 65536), cutSide,
       "not finished"},
      {"cut", std::vector<uint8_t>(original.begin(), original.end() - 1000), side,
       "the file is 1000 bytes shorter than the side file records (" + std::to_string(original.size()) + " bytes in " +
           std::to_string(blocks) + " blocks)"},
      {"grown", grown, side, "the file is 10 bytes longer than the side file records"},
  };
  for (const auto& c : cases) {
    writeFile(dir.file("rec/c.mp4"), c.data);
    writeFile(dir.file("side/c.mp4.has"), c.side);
    const Result bad = run(recBin() + " verify rec/c.mp4 --key k.key --side side/c.mp4.has --otp otp.bin", dir.path());
    EXPECT_EQ(bad.status, 1) << c.what << ": " << bad.out << bad.err;
    EXPECT_NE(bad.out.find(c.expected), std::string::npos) << c.what << ": " << bad.out << bad.err;
    // "verified" must be absent, so that a partial match is not reported as success beside the
    // refusal.
    EXPECT_EQ(bad.out.find("verified"), std::string::npos) << c.what << ": " << bad.out;
  }
}

// What makes a recording unfinished, on the bytes of a real one.
TEST(Protected, UnfinishedRecordingsAreNamedInWords) {
  TempDir dir;
  ASSERT_EQ(
      run(recBin() + " record --video " + quote(fixture("h264_main.264")) + " --name p --quiet", dir.path()).status, 0);
  const std::vector<uint8_t> original = readFile(dir.file("p.mp4"));
  const mp4rec::Mp4Info info = mp4rec::parseMp4(original);
  // An empty reason means finished. This is the baseline: the reasons found below come from the
  // changes made to these bytes.
  EXPECT_EQ(mp4rec::unfinishedReason(original, info), "");

  std::vector<uint8_t> noMoov = original;
  for (const mp4rec::BoxNode& b : info.boxes) {
    // A box is its size in 4 bytes and then its type, so the name is at offset + 4. Renaming moov
    // to "free" keeps all sizes and offsets valid and hides only the index.
    if (b.depth == 0 && b.type == "moov")
      std::copy_n("free", 4, noMoov.begin() + static_cast<std::ptrdiff_t>(b.offset + 4));
  }
  EXPECT_EQ(mp4rec::unfinishedReason(noMoov, mp4rec::parseMp4(noMoov)),
            "the recording is not finished: no \"moov\" box after the media data");

  // The last sample of the track moved past the end of the file.
  ASSERT_EQ(info.tracks.size(), 1u);
  const mp4rec::TrackInfo& track = info.tracks[0];
  ASSERT_NE(track.chunkOffsets, 0u);
  // A chunk offset entry takes 8 bytes in the 64-bit table and 4 in the 32-bit one. The last entry
  // starts one width before the end of the table.
  const unsigned width = track.offsets64 ? 8 : 4;
  const uint64_t last = track.chunkOffsetsEnd - width;
  std::vector<uint8_t> outside = original;
  // Ten bytes before the end still lies inside the file, so the offset alone looks valid; it is
  // the sample's length that runs past the end.
  const uint64_t moved = original.size() - 10;
  // Writes the number most significant byte first: i = 0 puts the lowest 8 bits into the last byte
  // of the entry.
  for (unsigned i = 0; i < width; ++i) outside[last + (width - 1 - i)] = static_cast<uint8_t>(moved >> (8 * i));
  const std::string why = mp4rec::unfinishedReason(outside, mp4rec::parseMp4(outside));
  // The fixture has 60 pictures, and moving the last chunk makes its last sample, number 60, the
  // one named.
  EXPECT_NE(why.find("bytes shorter than sample 60 of track 1 needs"), std::string::npos) << why;
  // A recording cut inside its media data.
  const std::vector<uint8_t> cut(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(original.size() / 2));
  const std::string whyCut = mp4rec::unfinishedReason(cut, mp4rec::parseMp4(cut));
  EXPECT_NE(whyCut.find("bytes shorter than its \"mdat\" box says: the recording is not finished"), std::string::npos)
      << whyCut;
}

// A side file that cannot be made stops the protected recording: status 1,
// the side file and the reason named, and no recording left behind.
TEST(Protected, ASideFileThatCannotBeMadeStopsTheRecording) {
  TempDir dir;
  ASSERT_EQ(run(recBin() + " keygen --out k.key", dir.path()).status, 0);
  ASSERT_EQ(::mkdir(dir.file("side").c_str(), 0755), 0);
  // In the side file's way, and not something --overwrite replaces.
  ASSERT_EQ(::mkdir(dir.file("side/p.mp4.has").c_str(), 0755), 0);
  const Result r = run(recBin() + " record --video " + quote(fixture("h264_main.264")) +
                           " --out-dir rec --name p --encrypt --key k.key --side-dir side --otp otp.bin --quiet -y",
                       dir.path());
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("side/p.mp4.has: Is a directory"), std::string::npos) << r.err;
  // The cause has to be reported, not a general write error that follows from it.
  EXPECT_EQ(r.err.find("write failed"), std::string::npos) << r.err;
  // The recording must not stay behind without its side file, because verify could not check it.
  EXPECT_FALSE(std::filesystem::exists(dir.file("rec/p.mp4")));
}

// Malformed inputs go to the sanitized build: they end with status 2 or a
// clean recording of what was valid, and never with a sanitizer report.
struct Malformed {
  // Becomes the name of the test, and EndsCleanly also compares it to exempt CutInsideAPicture
  // from the decoding check. Renaming that case means changing the comparison too.
  const char* name;
  const char* videoFile;  // written into the temp dir, or a fixture name
  const char* audioFile;
  int status;  // -1: 0 or 2
  int frames;  // video frames the recording holds, -1: no file
};

// The standard fixes the output of std::mt19937 for a given seed, so every run and platform gets
// the same bytes and a failure can be repeated.
std::vector<uint8_t> randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(n);
  for (uint8_t& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// Writes all the damaged inputs into dir, whichever of them the test at hand uses. The cases refer
// to them by these file names.
void makeInputs(const TempDir& dir) {
  writeFile(dir.file("empty.264"), {});
  writeFile(dir.file("random.264"), randomBytes(100000, 1));
  writeFile(dir.file("random.bin"), randomBytes(5000, 2));
  writeFile(dir.file("random.aac"), randomBytes(5000, 3));
  writeFile(dir.file("random.wav"), randomBytes(5000, 4));
  const std::vector<uint8_t> h264 = readFile(fixture("h264_main.264"));
  // Cut inside the parameter sets of the second group of pictures.
  size_t sps = 0;
  // Looks for the start code 00 00 01 followed by a NAL unit whose low five bits are 7, a sequence
  // parameter set, and stops at the second one. There are 30 pictures before it, which is the
  // count CutInsideParameterSets expects in its recording.
  for (size_t i = 1, seen = 0; i + 4 < h264.size(); ++i) {
    if (h264[i] == 0 && h264[i + 1] == 0 && h264[i + 2] == 1 && (h264[i + 3] & 31) == 7 && ++seen == 2) {
      sps = i;
      break;
    }
  }
  ASSERT_NE(sps, 0u);
  // Eight bytes past the find are the 3-byte start code and 5 bytes of the parameter set, so it
  // begins but is not complete.
  writeFile(dir.file("cut_sps.264"), std::vector<uint8_t>(h264.begin(), h264.begin() + sps + 8));
  // Cut at an arbitrary byte inside a picture.
  writeFile(dir.file("cut.264"), std::vector<uint8_t>(h264.begin(), h264.begin() + 50001));
  // Garbage in the middle of the ADTS stream.
  std::vector<uint8_t> aac = readFile(fixture("aac_48k_stereo.aac"));
  const std::vector<uint8_t> junk = randomBytes(700, 5);
  // The junk goes in at byte 10000, so valid frames come before and after it. The matching case
  // expects status 2 and still all 60 pictures.
  aac.insert(aac.begin() + 10000, junk.begin(), junk.end());
  writeFile(dir.file("garbage.aac"), aac);
  // A WAV whose data chunk claims far more than the file holds, and one
  // whose format claims a block size that does not fit its sample size.
  std::vector<uint8_t> wav = readFile(fixture("pcm_16k_mono.wav"));
  for (size_t i = 0; i + 8 < wav.size(); ++i) {
    if (wav[i] == 'd' && wav[i + 1] == 'a' && wav[i + 2] == 't' && wav[i + 3] == 'a') {
      // The size follows the chunk's name, lowest byte first: FF FF FF 7F is 2147483647, far
      // beyond the file.
      wav[i + 4] = wav[i + 5] = wav[i + 6] = 0xff;
      wav[i + 7] = 0x7f;
      break;
    }
  }
  writeFile(dir.file("lying.wav"), wav);
  std::vector<uint8_t> wav2 = readFile(fixture("pcm_16k_mono.wav"));
  // In the plain 44-byte WAV header the block size is at byte 32. Sixteen-bit mono needs 2 there,
  // so 7 contradicts the rest of the format.
  wav2[32] = 7;  // block align
  writeFile(dir.file("lying_format.wav"), wav2);
}

class MalformedInput : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedInput, EndsCleanly) {
  const Malformed& m = GetParam();
  TempDir dir;
  makeInputs(dir);
  // A bare name is a file made by makeInputs and is passed as it is, as the command runs in that
  // directory. A name starting "fixture:" loses those 8 characters and becomes the path of a
  // committed stream.
  auto input = [&](const char* name) {
    return std::string(name).find('/') == std::string::npos && !std::string(name).starts_with("fixture:")
               ? quote(name)
               : quote(fixture(std::string(name).substr(8)));
  };
  std::string command = recAsanBin() + " record --out-dir out --name x --quiet";
  if (m.videoFile != nullptr) {
    command += " --video " + input(m.videoFile);
  }
  if (m.audioFile != nullptr) {
    command += " --audio " + input(m.audioFile);
  }
  const Result r = run(command, dir.path());
  // The address sanitizer puts "Sanitizer" into its reports, and the undefined behaviour sanitizer
  // writes "runtime error". Both are searched for, because the exit status alone might look like
  // an ordinary refusal.
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
  if (m.status >= 0) {
    EXPECT_EQ(r.status, m.status) << r.err;
  } else {
    // Status -1 leaves open whether the recorder mentions the damage: 0 and 2 are both accepted,
    // but a crash or another failure is not.
    EXPECT_TRUE(r.status == 0 || r.status == 2) << r.status << r.err;
  }
  if (r.status == 2) {
    EXPECT_NE(r.err.find("mp4rec: "), std::string::npos);
  }
  const std::string path = dir.file("out/x.mp4");
  // Where no usable input was found, the output directory must not hold even an empty or half-made
  // file.
  if (m.frames < 0) {
    EXPECT_TRUE(listDir(dir.file("out")).empty());
    return;
  }
  const auto streams = probeStreams(path);
  ASSERT_FALSE(streams.empty()) << r.err;
  // A run that ends with status 2 may still leave a recording, and it must hold exactly the
  // pictures that came before the damage, or all of them if only the audio was damaged.
  EXPECT_EQ(number(streams[0], "nb_frames"), m.frames);
  // The picture cut inside its slice data cannot be told from a whole
  // one in an Annex B stream; it is recorded as it is.
  if (std::string(m.name) != "CutInsideAPicture") {
    EXPECT_EQ(decodeErrors(path), "") << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, MalformedInput,
    ::testing::Values(Malformed{"EmptyFile", "empty.264", nullptr, 2, -1},
                      Malformed{"RandomBytesNamedH264", "random.264", nullptr, 2, -1},
                      Malformed{"RandomBytesUnknownKind", "random.bin", nullptr, 2, -1},
                      Malformed{"RandomBytesAsAac", "fixture:h264_main.264", "random.aac", 2, -1},
                      Malformed{"RandomBytesAsWav", "fixture:h264_main.264", "random.wav", 2, -1},
                      Malformed{"CutInsideParameterSets", "cut_sps.264", nullptr, 2, 30},
                      Malformed{"CutInsideAPicture", "cut.264", nullptr, -1, 33},
                      Malformed{"AdtsWithGarbage", "fixture:h264_main.264", "garbage.aac", 2, 60},
                      Malformed{"WavWithLyingDataSize", "fixture:h264_main.264", "lying.wav", -1, 60},
                      Malformed{"WavWithLyingFormat", "fixture:h264_main.264", "lying_format.wav", 2, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// Plain test beside the parameterised one: the cases above run as Inputs/MalformedInput, so the
// shared name does not clash, but a filter on one does not select the other.
TEST(MalformedInput, InfoAndVerifyOnAnyBytes) {
  TempDir dir;
  makeInputs(dir);
  ASSERT_EQ(
      run(recBin() + " record --video " + quote(fixture("h264_main.264")) + " --name good --quiet", dir.path()).status,
      0);
  const std::vector<uint8_t> good = readFile(dir.file("good.mp4"));
  // The last 100 bytes are missing, so the end of the last box lies outside the file.
  writeFile(dir.file("cut.mp4"), std::vector<uint8_t>(good.begin(), good.end() - 100));
  for (const char* name : {"random.264", "empty.264", "cut.mp4"}) {
    const Result r = run(recAsanBin() + " info " + name, dir.path());
    EXPECT_EQ(r.status, 2) << name;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    // The message must name the file and a byte position; which position is left open, as it
    // depends on the input.
    EXPECT_TRUE(std::regex_search(r.err, std::regex(std::string("mp4rec: ") + name + ": byte [0-9]+: "))) << r.err;
  }
  writeFile(dir.file("bad.key"), {'k', 'w', 'k', '=', '1'});
  // The side file is invalid here too, but the key alone is enough for status 2. The run with a
  // good key below shows that the side file is also refused by itself.
  const Result badKey = run(recAsanBin() + " verify good.mp4 --key bad.key --side random.bin", dir.path());
  EXPECT_EQ(badKey.status, 2);
  ASSERT_EQ(run(recBin() + " keygen --out k.key", dir.path()).status, 0);
  const Result badSide = run(recAsanBin() + " verify good.mp4 --key k.key --side random.bin", dir.path());
  EXPECT_EQ(badSide.status, 2);
  EXPECT_NE(badSide.err.find("random.bin: byte 0: no \"IVD DATA\" header"), std::string::npos) << badSide.err;
}

}  // namespace
