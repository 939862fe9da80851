// mp4rec recording onto a card that runs full (a small tmpfs of the test's
// own): early in the media data, in its middle, and once every frame is in,
// while the trailer is written; plain, protected, with timed flush and cut
// into segments. mp4rec says what happened, where and what was kept, exits
// with status 1, and every file it leaves plays: the one that failed holds
// every frame that was written whole before the failure (short of the room
// its moov takes), no further file is started and no temporary file stays.
#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>
#include <regex>

#include "cli_util.h"
#include "support/media_check.h"
#include "support/mp4_parse.h"
#include "support/sample_check.h"
#include "support/small_disk.h"

namespace {

using namespace clitest;
namespace fs = std::filesystem;

constexpr uint64_t kPage = 4096;
constexpr double kFps = 30;
// Room the finish may give back beyond twice its moov (its margin and the
// steps it cuts back by), and the part of a page the file itself leaves.
constexpr uint64_t kMoovMargin = 16384 + kPage;

enum class Fill { Early, Mid, Trailer };

struct CardCase {
  const char* name;
  const char* options;  // beside the inputs, the output and the name
  bool encrypted;
  Fill fill;
  int copies;          // of the committed streams, one after the other, in the inputs
  size_t failingFile;  // the file the card fills in (0: the first)
};

uint64_t pagesOf(uint64_t bytes) { return (bytes + kPage - 1) / kPage * kPage; }

// The samples of each track, in track order.
std::vector<std::vector<mp4::Sample>> samplesOf(const std::vector<uint8_t>& file) {
  std::vector<std::vector<mp4::Sample>> out;
  const std::vector<mp4::Box> boxes = mp4::parseFile(file);
  for (const mp4::Box* stbl : mp4::findAll(boxes, "stbl")) out.push_back(mp4::samples(file, *stbl));
  return out;
}

class FullCard : public ::testing::TestWithParam<CardCase> {
 protected:
  void SetUp() override {
    for (const char* sub : {"tmp", "whole", "disk"}) ASSERT_TRUE(fs::create_directory(dir_.file(sub)));
    std::vector<uint8_t> video, audio;
    const std::vector<uint8_t> oneVideo = readFile(fixture("h264_main.264"));
    const std::vector<uint8_t> oneAudio = readFile(fixture("aac_48k_stereo.aac"));
    for (int i = 0; i < GetParam().copies; ++i) {
      video.insert(video.end(), oneVideo.begin(), oneVideo.end());
      audio.insert(audio.end(), oneAudio.begin(), oneAudio.end());
    }
    writeFile(dir_.file("in.264"), video);
    writeFile(dir_.file("in.aac"), audio);
    if (GetParam().encrypted) {
      ASSERT_EQ(run(recBin() + " keygen --out k.key", dir_.path()).status, 0);
    }
  }

  Result record(const std::string& outDir) {
    std::string command = "timeout 120 env TMPDIR=" + quote(dir_.file("tmp")) + " " + recBin() +
                          " record --video in.264 --audio in.aac --out-dir " + outDir + " --name card " +
                          GetParam().options;
    if (GetParam().encrypted) command += " --encrypt --key k.key --side-dir " + outDir + "/side --otp otp.bin";
    return run(command, dir_.path());
  }

  // The recording files in a directory, in recording order.
  std::vector<std::string> recordings(const std::string& sub) const {
    std::vector<std::string> names;
    for (const std::string& name : listDir(dir_.file(sub)))
      if (name.ends_with(".mp4")) names.push_back(name);
    return names;
  }

  // The card's size: the files before the failing one whole, and the
  // failing one up to where the case fills the card.
  uint64_t cardSize(const std::vector<std::string>& whole) const {
    const CardCase& c = GetParam();
    uint64_t bytes = 0;
    for (size_t i = 0; i < c.failingFile; ++i) bytes += pagesOf(fs::file_size(dir_.file("whole/" + whole[i])));
    // A side file of a few values takes a page of its own.
    if (c.encrypted) bytes += (c.failingFile + 1) * kPage;
    const std::vector<uint8_t> file = readFile(dir_.file("whole/" + whole[c.failingFile]));
    const std::vector<mp4::Box> boxes = mp4::parseFile(file);
    const mp4::Box& mdat = mp4::get(boxes, "mdat");
    switch (c.fill) {
      case Fill::Early: return (bytes + mdat.payload() + mdat.u64Size / 10) / kPage * kPage;
      case Fill::Mid: return (bytes + mdat.payload() + mdat.u64Size / 2) / kPage * kPage;
      case Fill::Trailer: return (bytes + file.size() - 1) / kPage * kPage;
    }
    return 0;
  }

  TempDir dir_;
};

TEST_P(FullCard, SaysWhatWasKeptAndEveryFileLeftPlays) {
  const CardCase& c = GetParam();
  const Result whole = record("whole");
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::vector<std::string> wholeFiles = recordings("whole");
  ASSERT_GT(wholeFiles.size(), c.failingFile);
  const uint64_t card = cardSize(wholeFiles);
  if (c.fill == Fill::Trailer) {
    const std::vector<uint8_t> file = readFile(dir_.file("whole/" + wholeFiles[c.failingFile]));
    ASSERT_GE(card - (c.encrypted ? kPage : 0), mp4::get(mp4::parseFile(file), "mdat").end())
        << "no page between the frames and the end of the file: the card would not fill in the trailer";
  }
  const mp4mux_test::SmallDisk disk(dir_.file("disk"), card);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";

  const Result r = record("disk");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      r.err, m,
      std::regex("mp4rec: disk/(\\S+): No space left on device at media time ([0-9.]+) s; kept ([0-9]+) frames, "
                 "([0-9.]+) s")))
      << r.err;
  const std::string failed = m[1].str();
  const double failedAt = std::stod(m[2].str());
  const size_t kept = std::stoul(m[3].str());
  const double keptSeconds = std::stod(m[4].str());

  // The files up to the failing one, and no further one.
  const std::vector<std::string> files = recordings("disk");
  ASSERT_EQ(files.size(), c.failingFile + 1) << r.out << r.err;
  EXPECT_EQ(files.back(), failed) << "a file was started after the card filled";
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(files[i], wholeFiles[i]);
  EXPECT_EQ(listDir(dir_.file("tmp")), std::vector<std::string>{}) << "temporary files left behind";

  size_t before = 0;  // pictures in the files before the failing one
  std::vector<std::string> paths;
  uint64_t others = 0;  // what the other files took of the card
  for (const std::string& name : files) {
    const std::string path = dir_.file("disk/" + name);
    paths.push_back(path);
    const std::vector<uint8_t> reference = readFile(dir_.file("whole/" + name));
    std::vector<size_t> samples;
    EXPECT_EQ(mp4::finishedPrefixProblems(path, reference, &samples), "") << name;
    const auto probe = probeStreams(path);
    ASSERT_EQ(probe.size(), 2u) << name << ": " << probe.back().begin()->second;
    const size_t pictures = std::stoul(probe[0].at("nb_read_frames"));
    const std::regex closed("closed disk/" + name + ": ([0-9]+) frames");
    std::smatch closedLine;
    ASSERT_TRUE(std::regex_search(r.out, closedLine, closed)) << r.out;
    EXPECT_EQ(std::stoul(closedLine[1].str()), pictures) << name;
    if (c.encrypted) {
      const Result verify =
          run(recBin() + " verify disk/" + name + " --key k.key --side disk/side/" + name + ".has --otp otp.bin",
              dir_.path());
      EXPECT_EQ(verify.status, 0) << name << ": " << verify.out << verify.err;
      others += pagesOf(fs::file_size(dir_.file("disk/side/" + name + ".has")));
    }
    if (name != failed) {
      // A file finished before the card filled is whole.
      EXPECT_EQ(samples, std::vector<size_t>({samplesOf(reference)[0].size(), samplesOf(reference)[1].size()})) << name;
      before += pictures;
      others += pagesOf(fs::file_size(path));
      continue;
    }
    EXPECT_EQ(pictures, kept) << name;
    // Told to a tenth of a second.
    EXPECT_NEAR(keptSeconds, std::stod(probe[0].at("duration")), 0.051) << r.err;
    EXPECT_GT(kept, 0u) << name;
    EXPECT_GE(failedAt, (before + kept - 1) / kFps - 0.002) << "the failure came before the last frame kept";
  }

  // The failing file lost no frame written whole, short of the room moov
  // takes: it had the card less what the other files took.
  const std::string failedPath = dir_.file("disk/" + failed);
  const std::vector<uint8_t> cut = readFile(failedPath);
  const uint64_t moov = mp4::get(mp4::parseFile(cut), "moov").u64Size;
  ASSERT_GE(card, others);
  const uint64_t room = card - others;
  EXPECT_LE(pagesOf(cut.size()), room) << "more than the card holds";
  const auto keptSamples = samplesOf(cut);
  const auto wholeSamples = samplesOf(readFile(dir_.file("whole/" + failed)));
  ASSERT_EQ(keptSamples.size(), wholeSamples.size());
  for (size_t t = 0; t < wholeSamples.size(); ++t) {
    size_t safe = 0;
    while (safe < wholeSamples[t].size() &&
           wholeSamples[t][safe].u64Offset + wholeSamples[t][safe].u32Size + 2 * moov + kMoovMargin <= room)
      ++safe;
    if (c.fill != Fill::Early) {
      EXPECT_GT(safe, 0u) << "the card leaves no frame to keep: the check would be empty";
    }
    EXPECT_GE(keptSamples[t].size(), safe) << "track " << t << " lost frames that were written whole";
  }

  // The pictures of the files in order are the input's first ones, in
  // ffmpeg and in GStreamer.
  const size_t total = before + kept;
  std::vector<std::string> pictures;
  for (const std::string& path : paths) {
    const std::vector<std::string> one = mp4mux_test::pictureMd5s(path);
    pictures.insert(pictures.end(), one.begin(), one.end());
  }
  std::vector<std::string> reference = mp4mux_test::pictureMd5s(dir_.file("in.264"));
  ASSERT_GE(reference.size(), total);
  reference.resize(total);
  EXPECT_EQ(pictures, reference);
  using mp4mux_test::GstCodec;
  const mp4mux_test::GstPictures gst = mp4mux_test::gstPicturesOfMp4s(paths, GstCodec::H264);
  mp4mux_test::GstPictures gstReference = mp4mux_test::gstPicturesOfStream(dir_.file("in.264"), GstCodec::H264);
  EXPECT_EQ(gst.s32Status, 0) << gst.sOther;
  ASSERT_GE(gstReference.checksums.size(), total);
  gstReference.checksums.resize(total);
  EXPECT_EQ(gst.checksums, gstReference.checksums) << gst.sOther;
}

INSTANTIATE_TEST_SUITE_P(Cards, FullCard,
                         ::testing::Values(CardCase{"plain_early", "", false, Fill::Early, 5, 0},
                                           CardCase{"plain_mid", "", false, Fill::Mid, 5, 0},
                                           CardCase{"plain_trailer", "", false, Fill::Trailer, 5, 0},
                                           CardCase{"protected_early", "", true, Fill::Early, 5, 0},
                                           CardCase{"protected_mid", "", true, Fill::Mid, 5, 0},
                                           CardCase{"protected_trailer", "", true, Fill::Trailer, 5, 0},
                                           CardCase{"timed_flush_early", "--timed-flush 1", false, Fill::Early, 3, 0},
                                           CardCase{"timed_flush_mid", "--timed-flush 1", false, Fill::Mid, 1, 0},
                                           CardCase{"timed_flush_trailer", "--timed-flush 1", false, Fill::Trailer, 3,
                                                    0},
                                           CardCase{"segments_mid", "--segment 2", false, Fill::Mid, 5, 2},
                                           CardCase{"segments_trailer", "--segment 2", false, Fill::Trailer, 5, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
