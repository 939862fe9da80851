// Stopping a recording from outside: SIGINT, SIGTERM and SIGHUP ask the
// recorder to finish what it has, as at the end of its input; a second
// SIGINT while it finishes ends the process at once with status 130. The
// handlers only record the signal and wake a watcher thread through a pipe;
// everything else happens on ordinary threads.
#pragma once

#include <functional>
#include <thread>

namespace mp4rec {

class StopSignals {
 public:
  // cleanup runs on the watcher thread right before the immediate exit.
  explicit StopSignals(std::function<void()> cleanup);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The first stop signal received, or 0.
  static int received();
  // Name of a signal number ("SIGINT").
  static const char* name(int signal);

 private:
  void watch();

  std::function<void()> cleanup_;
  int pipe_[2] = {-1, -1};
  std::thread watcher_;
  bool installed_ = false;
};

}  // namespace mp4rec
