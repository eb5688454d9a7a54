// SIGINT and SIGTERM as a request to stop the bot the way closing the window does, and
// SIGHUP as a request to re-read its texts. The signals are blocked (so they never interrupt a
// thread at a random point) and a small watcher thread receives them and calls the handler, which
// hands the request to the main thread. BlockStopSignals must run before any other thread starts,
// so that every thread inherits the blocked mask.
#pragma once

#include <functional>
#include <thread>

namespace bot {

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread and in threads it starts afterwards.
void BlockStopSignals();

class TStopSignals {
 public:
  TStopSignals() = default;
  TStopSignals(const TStopSignals&) = delete;
  TStopSignals& operator=(const TStopSignals&) = delete;
  ~TStopSignals() { Stop(); }

  // Starts watching; `on_signal` runs on the watcher thread with the signal number, once per
  // signal received. False when the watcher cannot be set up.
  bool Start(std::function<void(int signo)> on_signal);
  // Ends the watcher thread and waits for it. Safe to call twice.
  void Stop();

 private:
  void Run();

  std::function<void(int)> on_signal_;
  std::thread thread_;
  int signal_fd_ = -1;
  int stop_fd_ = -1;
};

}  // namespace bot
