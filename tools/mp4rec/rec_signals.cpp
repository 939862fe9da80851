/*
 * Turns stop signals into a flag that callers poll through received(), and a repeated SIGINT into
 * an immediate exit. The handler and the watcher thread share a pipe: one byte asks for the exit,
 * another tells the thread to end. The state is global because a signal handler gets no object, so
 * one StopSignals may be active at a time.
 */
#include "mp4rec/rec_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace mp4rec {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
// The shell convention for death by a signal: 128 + 2 = 130.
constexpr int kInterruptedStatus = 128 + SIGINT;
constexpr char kExitNow = '!';
constexpr char kQuit = 'q';

volatile sig_atomic_t g_first = 0;
volatile sig_atomic_t g_pipeWrite = -1;
struct sigaction g_previous[sizeof(kStopSignals) / sizeof(kStopSignals[0])];

void onSignal(int signal) {
  // write may change errno, which the interrupted code may be about to read.
  const int savedErrno = errno;
  if (g_first == 0) {
    g_first = signal;
  } else if (signal == SIGINT && g_pipeWrite >= 0) {
    const char byte = kExitNow;
    (void)!::write(g_pipeWrite, &byte, 1);
  }
  errno = savedErrno;
}

}  // namespace

StopSignals::StopSignals(std::function<void()> cleanup) : cleanup_(std::move(cleanup)) {
  if (::pipe2(pipe_, O_CLOEXEC) != 0) return;
  g_first = 0;
  g_pipeWrite = pipe_[1];
  // Pipe and watcher are ready before the first handler is installed.
  watcher_ = std::thread([this] { watch(); });
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(kStopSignals); ++i) ::sigaction(kStopSignals[i], &action, &g_previous[i]);
  installed_ = true;
}

StopSignals::~StopSignals() {
  if (!installed_) return;
  // The old handlers return before the pipe is closed.
  for (size_t i = 0; i < std::size(kStopSignals); ++i) ::sigaction(kStopSignals[i], &g_previous[i], nullptr);
  g_pipeWrite = -1;
  const char byte = kQuit;
  (void)!::write(pipe_[1], &byte, 1);
  watcher_.join();
  ::close(pipe_[0]);
  ::close(pipe_[1]);
}

int StopSignals::received() { return g_first; }

const char* StopSignals::name(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

void StopSignals::watch() {
  for (;;) {
    char byte = 0;
    const ssize_t n = ::read(pipe_[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || byte == kQuit) return;
    if (byte == kExitNow) {
      if (cleanup_) cleanup_();
      ::_exit(kInterruptedStatus);
    }
  }
}

}  // namespace mp4rec
