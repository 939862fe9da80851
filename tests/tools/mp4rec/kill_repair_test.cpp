// Recordings with audio, fed at the pace of media time with a checkpoint a
// second, killed with SIGKILL at 20 points spread over them and repaired:
// each repaired file holds exactly the frames up to a checkpoint, at least
// up to the last one before the kill (by the media time the recorder had
// reported fed), decodes clean in ffmpeg and GStreamer with the stream's own
// pictures, and a protected one verifies. A repair of the repaired file
// finds it finished; the other commands' refusals keep the file as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <regex>
#include <thread>

#include "cli_util.h"
#include "es/adts_reader.h"
#include "es/mapped_file.h"
#include "support/media_check.h"

extern char** environ;

namespace {

using namespace clitest;

constexpr int kKills = 20;
constexpr double kFirstKillMs = 150;
constexpr double kKillStepMs = 200;  // 0.15 s to 3.95 s of the 4 s samples
constexpr int kFps = 30;

std::string sample(const std::string& name) { return std::string(MP4MUX_TEST_DATA) + "/../../samples/" + name; }

// mp4rec record with its standard error on a pipe, killed once the
// progress line reports at least killMs of media fed.
struct Killed {
  double reportedMs = 0;  // the last media time reported before the kill
  bool finished = false;  // it ended before it could be killed
};

Killed recordAndKill(const std::string& command, const std::string& dir, double killMs) {
  Killed k;
  int fds[2];
  if (::pipe(fds) != 0) return k;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  const std::string line = "cd " + quote(dir) + " && exec " + command + " >/dev/null </dev/null";
  const char* argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  const std::regex media(R"(([0-9]+\.[0-9]+) s media)");
  std::string text;
  char buf[512];
  ssize_t n = 0;
  bool killed = false;
  while (!killed && (n = ::read(fds[0], buf, sizeof(buf))) > 0) {
    text.append(buf, static_cast<size_t>(n));
    for (auto it = std::sregex_iterator(text.begin(), text.end(), media); it != std::sregex_iterator(); ++it)
      k.reportedMs = std::max(k.reportedMs, std::stod((*it)[1]) * 1000);
    text = text.substr(text.size() > 64 ? text.size() - 64 : 0);
    if (k.reportedMs >= killMs) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
  }
  ::close(fds[0]);
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  k.finished = !(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  return k;
}

// Audio frames of the AAC sample that start before ms.
size_t audioFramesBefore(double ms) {
  mp4rec::MappedFile file(sample("sample.aac"));
  mp4rec::AdtsReader reader(file.data());
  size_t n = 0;
  while (reader.next()) {
    const uint32_t rate = reader.config().sampleRate;
    if (static_cast<double>(n) * mp4rec::AdtsReader::kSamplesPerFrame * 1000 / rate >= ms) break;
    ++n;
  }
  return n;
}

double frames(const Fields& f) {
  const auto it = f.find("nb_read_frames");
  return it == f.end() || it->second == "N/A" ? NAN : std::stod(it->second);
}

class KillAndRepair : public ::testing::TestWithParam<bool> {};

TEST_P(KillAndRepair, HoldsEveryFrameUpToTheLastCheckpointBeforeTheKill) {
  const bool isProtected = GetParam();
  TempDir dir;
  if (isProtected) {
    ASSERT_EQ(run(recBin() + " keygen --out k.key", dir.path()).status, 0);
  }
  // Each recording in a directory of its own, where its commands keep
  // their output.
  const std::string keys = " --key ../k.key --otp ../otp.bin";
  auto sub = [&](int i) { return dir.file("d" + std::to_string(i)); };
  for (int i = 0; i < kKills; ++i) ASSERT_EQ(::mkdir(sub(i).c_str(), 0755), 0);
  std::vector<Killed> kills(kKills);
  std::vector<std::thread> threads;
  for (int i = 0; i < kKills; ++i) {
    threads.emplace_back([&, i] {
      const std::string command = recBin() + " record --video " + quote(sample("sample.264")) + " --audio " +
                                  quote(sample("sample.aac")) + " --name r" + std::to_string(i) +
                                  " --realtime --progress --checkpoint 1" +
                                  (isProtected ? " --encrypt --side-dir side" + keys : std::string());
      kills[i] = recordAndKill(command, sub(i), kFirstKillMs + i * kKillStepMs);
    });
  }
  for (std::thread& t : threads) t.join();

  const std::vector<std::string> esPictures = mp4mux_test::pictureMd5s(sample("sample.264"));
  const std::vector<std::string> esGst =
      mp4mux_test::gstPicturesOfStream(sample("sample.264"), mp4mux_test::GstCodec::H264).checksums;
  ASSERT_EQ(esPictures.size(), 120u);
  std::atomic<int> repaired = 0;
  // Each file is checked in a thread of its own: the players take the time.
  auto check = [&](int i) {
    const std::string name = "r" + std::to_string(i) + ".mp4";
    const std::string here = sub(i);
    SCOPED_TRACE(name + " killed at " + std::to_string(kills[i].reportedMs) + " ms of media");
    const std::string side = isProtected ? " --side side/" + name + ".has" + keys : std::string();
    const Result r = run(recBin() + " repair " + name + side, here);
    const int checkpointsBefore = static_cast<int>(std::floor(kills[i].reportedMs / 1000));
    // Killed after the finish (or not at all): the whole recording.
    if (kills[i].finished || r.out.find("already finished") != std::string::npos) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.out.find("already finished"), std::string::npos) << r.out;
      const auto whole = probeStreams(here + "/" + name);
      ASSERT_EQ(whole.size(), 2u);
      EXPECT_EQ(frames(whole[0]), 120);
      return;
    }
    if (r.status == 2) {
      // Killed before the first checkpoint (or before the file was
      // made): nothing to bring back.
      EXPECT_EQ(checkpointsBefore, 0) << r.err;
      EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
      return;
    }
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ++repaired;
    const auto streams = probeStreams(here + "/" + name);
    ASSERT_EQ(streams.size(), 2u);
    const double video = frames(streams[0]);
    const double audio = frames(streams[1]);
    ASSERT_FALSE(std::isnan(video) || std::isnan(audio)) << r.out;
    // Exactly the frames before some checkpoint, and no fewer than
    // before the last one the kill came after.
    const int checkpoints = static_cast<int>(video) / kFps;
    EXPECT_EQ(video, checkpoints * kFps);
    EXPECT_GE(checkpoints, checkpointsBefore);
    EXPECT_LE(checkpoints, checkpointsBefore + 1);
    EXPECT_EQ(audio, static_cast<double>(audioFramesBefore(checkpoints * 1000.0)));
    EXPECT_EQ(decodeErrors(here + "/" + name), "");
    std::vector<std::string> expected(esPictures.begin(), esPictures.begin() + static_cast<std::ptrdiff_t>(video));
    EXPECT_EQ(mp4mux_test::pictureMd5s(here + "/" + name), expected);
    std::vector<std::string> expectedGst(esGst.begin(), esGst.begin() + static_cast<std::ptrdiff_t>(video));
    EXPECT_EQ(mp4mux_test::gstPicturesOfMp4(here + "/" + name, mp4mux_test::GstCodec::H264).checksums, expectedGst);
    if (isProtected) {
      const Result v = run(recBin() + " verify " + name + " --side side/" + name + ".has" + keys, here);
      EXPECT_EQ(v.status, 0) << v.out << v.err;
      EXPECT_NE(v.out.find("blocks verified"), std::string::npos) << v.out;
    }
    const Result again = run(recBin() + " repair " + name + side, here);
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.out.find("already finished"), std::string::npos) << again.out;
  };
  std::vector<std::thread> checks;
  for (int i = 0; i < kKills; ++i) checks.emplace_back(check, i);
  for (std::thread& t : checks) t.join();
  EXPECT_GE(repaired.load(), kKills / 2);
}

INSTANTIATE_TEST_SUITE_P(Recordings, KillAndRepair, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "protected" : "plain");
                         });

// A protected recording changed in a block that the repair keeps is not
// repaired: the first such block is named and nothing changes. --out writes
// the repaired copy with its own side file and leaves the original.
TEST(ProtectedRepair, StopsAtAChangedBlockAndRepairsIntoACopy) {
  TempDir dir;
  ASSERT_EQ(run(recBin() + " keygen --out k.key", dir.path()).status, 0);
  const std::string keys = " --key k.key --otp otp.bin";
  const Killed k = recordAndKill(recBin() + " record --video " + quote(sample("sample.264")) + " --audio " +
                                     quote(sample("sample.aac")) + " --name p --realtime --progress --encrypt " +
                                     "--side-dir side" + keys,
                                 dir.path(), 3000);
  ASSERT_FALSE(k.finished);
  const std::vector<uint8_t> original = readFile(dir.file("p.mp4"));
  ASSERT_GT(original.size(), 3u * 65536);  // blocks 0 and 1 are kept whole
  const Result copy = run(recBin() + " repair p.mp4 --out q.mp4 --side side/p.mp4.has" + keys, dir.path());
  ASSERT_EQ(copy.status, 0) << copy.err;
  EXPECT_EQ(readFile(dir.file("p.mp4")), original);
  const Result v = run(recBin() + " verify q.mp4 --side q.mp4.has" + keys, dir.path());
  EXPECT_EQ(v.status, 0) << v.out << v.err;
  EXPECT_EQ(decodeErrors(dir.file("q.mp4")), "");

  std::vector<uint8_t> changed = original;
  changed[65536 + 100] ^= 0x01;  // block 1
  writeFile(dir.file("p.mp4"), changed);
  const std::vector<uint8_t> sideBefore = readFile(dir.file("side/p.mp4.has"));
  const Result r = run(recBin() + " repair p.mp4 --side side/p.mp4.has" + keys, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("block 1 (bytes 65536 to 131071) does not match"), std::string::npos) << r.out;
  EXPECT_EQ(readFile(dir.file("p.mp4")), changed);
  EXPECT_EQ(readFile(dir.file("side/p.mp4.has")), sideBefore);
}

TEST(Repair, RefusesWhatIsNoRecordingAndChecksItsArguments) {
  TempDir dir;
  writeFile(dir.file("noise.mp4"), std::vector<uint8_t>(5000, 0x5a));
  const Result r = run(recBin() + " repair noise.mp4", dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("not a recording"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("left as it was"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(dir.file("noise.mp4")), std::vector<uint8_t>(5000, 0x5a));
  for (const char* bad : {" repair", " repair noise.mp4 --key k.key", " repair noise.mp4 --out noise.mp4"}) {
    EXPECT_EQ(run(recBin() + bad, dir.path()).status, 2) << bad;
  }
}

}  // namespace
