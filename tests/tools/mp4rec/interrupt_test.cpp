// A recording fed at the pace of media time and stopped by a signal once
// its file is open: the file is finished with the frames fed so far, the
// summary is printed and the status is 0. A second SIGINT while it
// finishes ends it at once with status 130.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <thread>

#include "cli_util.h"
#include "support/media_check.h"
#include "support/mp4_parse.h"

extern char** environ;

namespace {

using namespace clitest;

constexpr size_t kFixturePictures = 60;
// How long the recording runs once its file is open: a few pictures at
// 30 per second, far from the 2 s of the whole stream.
constexpr auto kRunFor = std::chrono::milliseconds(300);

// How long a test waits for mp4rec before it takes it for hung.
constexpr auto kHung = std::chrono::seconds(60);

// mp4rec started through the shell in dir, its standard output on a pipe;
// its standard error goes to dir/.stderr, or with errPipe to a pipe that
// the test can fill up, so that mp4rec's next line there blocks it.
class Child {
 public:
  Child(const std::string& command, const std::string& dir, bool errPipe = false) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    int errFds[2] = {-1, -1};
    if (errPipe && ::pipe2(errFds, O_CLOEXEC) == 0) {
      posix_spawn_file_actions_adddup2(&actions, errFds[1], STDERR_FILENO);
      errRead_ = errFds[0];
      errWrite_ = errFds[1];
    }
    const std::string line = "cd " + quote(dir) + " && exec " + command + (errPipe ? "" : " 2>.stderr") + " </dev/null";
    const char* argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
    if (posix_spawn(&pid_, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = ::fdopen(fds[0], "r");
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    if (out_ != nullptr) std::fclose(out_);
    for (int fd : {errRead_, errWrite_})
      if (fd >= 0) ::close(fd);
  }

  // Fills the standard-error pipe to the brim through a description of its
  // own (non-blocking for the test only). False when that failed.
  bool fillErrorPipe() {
    const std::string self = "/proc/self/fd/" + std::to_string(errWrite_);
    const int fd = ::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const std::string block(4096, '.');
    ssize_t n = 0;
    while ((n = ::write(fd, block.data(), block.size())) > 0) {
    }
    const bool full = n < 0 && errno == EAGAIN;
    // Single bytes into what a page left over.
    while (full && ::write(fd, ".", 1) == 1) {
    }
    ::close(fd);
    return full;
  }

  // Whether the signal is still waiting to be taken by one of the process's
  // threads (its bit in the shared pending set).
  bool pending(int number) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("ShdPnd:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (number - 1) & 1) != 0;
    }
    return false;
  }

  // The exit status once the process ended within timeout, else -2.
  int waitWithin(std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -2;
  }

  // Reads standard output up to a line starting with prefix; false at its end.
  bool waitForLine(const std::string& prefix) {
    char buf[1024];
    while (out_ != nullptr && std::fgets(buf, sizeof(buf), out_) != nullptr) {
      output_ += buf;
      if (std::string(buf).starts_with(prefix)) return true;
    }
    return false;
  }
  void signal(int number) { ::kill(pid_, number); }
  // The rest of standard output and the exit status (-1 when killed).
  int wait() {
    char buf[1024];
    while (out_ != nullptr && std::fgets(buf, sizeof(buf), out_) != nullptr) output_ += buf;
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return -1;
  }
  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  std::string output_;
  int errRead_ = -1;
  int errWrite_ = -1;
};

bool hasMoov(const std::string& path) {
  try {
    return mp4::find(mp4::parseFile(readFile(path)), "moov") != nullptr;
  } catch (const std::exception&) {
    return false;
  }
}

struct Stop {
  int signal;
  const char* name;
  bool encrypted;
};

class StopBySignal : public ::testing::TestWithParam<Stop> {};

TEST_P(StopBySignal, FinishesTheFileWithTheFramesFedSoFar) {
  const Stop& stop = GetParam();
  TempDir dir;
  std::string command = recBin() + " record --realtime --video " + quote(fixture("h264_main.264")) + " --audio " +
                        quote(fixture("aac_48k_stereo.aac")) + " --out-dir rec --name cut";
  if (stop.encrypted) {
    ASSERT_EQ(run(recBin() + " keygen --out k.key", dir.path()).status, 0);
    command += " --encrypt --key k.key --side-dir side --otp otp.bin";
  }
  ASSERT_TRUE(std::filesystem::create_directory(dir.file("tmp")));
  Child child("env TMPDIR=" + quote(dir.file("tmp")) + " " + command, dir.path());
  ASSERT_TRUE(child.waitForLine("opened ")) << child.output();
  std::this_thread::sleep_for(kRunFor);
  child.signal(stop.signal);
  const int status = child.wait();
  const std::vector<uint8_t> errBytes = readFile(dir.file(".stderr"));
  const std::string err(errBytes.begin(), errBytes.end());
  ASSERT_EQ(status, 0) << child.output() << err;
  EXPECT_NE(err.find(std::string(stop.name) + ": stopped at media time"), std::string::npos) << err;

  std::smatch m;
  const std::string& out = child.output();
  ASSERT_TRUE(std::regex_search(out, m, std::regex("closed rec/cut\\.mp4: ([0-9]+) frames, ([0-9.]+) s"))) << out;
  const size_t fed = std::stoul(m[1].str());
  EXPECT_GT(fed, 0u);
  EXPECT_LT(fed, kFixturePictures) << "the signal came after the whole stream was fed";
  EXPECT_NEAR(std::stod(m[2].str()), fed / 30.0, 0.002) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("recorded 1 files: " + std::to_string(fed) + " video frames"))) << out;

  const std::string path = dir.file("rec/cut.mp4");
  const auto streams = probeStreams(path);
  ASSERT_EQ(streams.size(), 2u) << (streams.empty() ? "" : streams.back().begin()->second);
  EXPECT_EQ(streams[0].at("codec_type"), "video");
  EXPECT_EQ(std::stoul(streams[0].at("nb_read_frames")), fed);
  EXPECT_EQ(streams[1].at("codec_type"), "audio");
  EXPECT_GT(std::stoul(streams[1].at("nb_read_frames")), 0u);
  EXPECT_EQ(decodeErrors(path), "");
  // The pictures are the stream's first ones.
  std::vector<std::string> pictures = mp4mux_test::pictureMd5s(path);
  std::vector<std::string> reference = mp4mux_test::pictureMd5s(fixture("h264_main.264"));
  ASSERT_GE(reference.size(), fed);
  reference.resize(fed);
  EXPECT_EQ(pictures, reference);
  using mp4mux_test::GstCodec;
  const mp4mux_test::GstPictures gst = mp4mux_test::gstPicturesOfMp4(path, GstCodec::H264);
  mp4mux_test::GstPictures gstReference = mp4mux_test::gstPicturesOfStream(fixture("h264_main.264"), GstCodec::H264);
  EXPECT_EQ(gst.s32Status, 0) << gst.sOther;
  ASSERT_GE(gstReference.checksums.size(), fed);
  gstReference.checksums.resize(fed);
  EXPECT_EQ(gst.checksums, gstReference.checksums) << gst.sOther;

  EXPECT_EQ(TempDir::entriesOf(dir.file("tmp")), std::vector<std::string>{}) << "temporary files left behind";
  if (stop.encrypted) {
    const Result verify =
        run(recBin() + " verify rec/cut.mp4 --key k.key --side side/cut.mp4.has --otp otp.bin", dir.path());
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    EXPECT_NE(verify.out.find("blocks verified"), std::string::npos) << verify.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, StopBySignal,
                         ::testing::Values(Stop{SIGINT, "SIGINT", false}, Stop{SIGTERM, "SIGTERM", false},
                                           Stop{SIGINT, "SIGINT", true}, Stop{SIGTERM, "SIGTERM", true},
                                           Stop{SIGHUP, "SIGHUP", false}),
                         [](const auto& info) {
                           return std::string(info.param.name).substr(3) +
                                  (info.param.encrypted ? "_protected" : "_plain");
                         });

// The first SIGINT starts the finish; mp4rec is then held there (its line
// "finishing the recording" cannot go out on a full pipe) until a second
// SIGINT ends it at once: status 130, no summary, and the run's temporary
// directory is gone.
TEST(SecondInterrupt, WhileFinishingExitsAtOnceWith130) {
  TempDir dir;
  ASSERT_TRUE(std::filesystem::create_directory(dir.file("tmp")));
  const std::string command = "env TMPDIR=" + quote(dir.file("tmp")) + " " + recBin() + " record --realtime --video " +
                              quote(fixture("h264_main.264")) + " --audio " + quote(fixture("aac_48k_stereo.aac")) +
                              " --out-dir rec --name cut";
  Child child(command, dir.path(), true);
  ASSERT_TRUE(child.waitForLine("opened ")) << child.output();
  ASSERT_EQ(TempDir::entriesOf(dir.file("tmp")).size(), 1u) << "the run made no temporary directory";
  ASSERT_TRUE(child.fillErrorPipe());
  child.signal(SIGINT);
  // A second signal sent while the first still waits would merge with it.
  const auto deadline = std::chrono::steady_clock::now() + kHung;
  while (child.pending(SIGINT) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_FALSE(child.pending(SIGINT)) << "the first SIGINT was never taken";
  // Feeding stops and the file is finished before mp4rec says so.
  while (!hasMoov(dir.file("rec/cut.mp4")) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(hasMoov(dir.file("rec/cut.mp4"))) << "the first SIGINT did not start the finish";
  child.signal(SIGINT);
  const int status = child.waitWithin(kHung);
  EXPECT_EQ(status, 130) << child.output();
  EXPECT_EQ(child.output().find("recorded "), std::string::npos) << "it finished as usual: " << child.output();
  EXPECT_EQ(TempDir::entriesOf(dir.file("tmp")), std::vector<std::string>{}) << "temporary files left behind";
}

}  // namespace
