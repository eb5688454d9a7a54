/*
 * Receives stop and reload signals on a watcher thread instead of in asynchronous signal handlers.
 * Start opens a signalfd for the signals and an eventfd for shutdown, and Run polls both until
 * Stop writes to the eventfd. The handler runs on the watcher thread, so it must not call Stop,
 * which joins that thread.
 */
#include "bot/bot_core/stop_signals.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace bot {
namespace {

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void BlockStopSignals() {
  sigset_t set = StopSet();
  // A signal left unblocked in some thread could be delivered there with its default action
  // instead of reaching the signalfd.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool TStopSignals::Start(std::function<void(int)> on_signal) {
  if (thread_.joinable()) return false;
  BlockStopSignals();
  sigset_t set = StopSet();
  signal_fd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (signal_fd_ < 0 || stop_fd_ < 0) {
    // No thread exists yet, so this only closes whichever descriptor did open.
    Stop();
    return false;
  }
  // Stored before the thread starts, so Run can read it without a lock.
  on_signal_ = std::move(on_signal);
  thread_ = std::thread([this] { Run(); });
  return true;
}

void TStopSignals::Run() {
  pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Shutdown is checked first: a signal that is ready at the same moment is not handed on.
    if (fds[1].revents) return;
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info{};
      if (::read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info) &&
          on_signal_) {
        on_signal_(static_cast<int>(info.ssi_signo));
      }
    }
  }
}

void TStopSignals::Stop() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    (void)!::write(stop_fd_, &one, sizeof one);
    // Joined before the descriptors are closed, so Run never polls a closed or reused one.
    thread_.join();
  }
  if (signal_fd_ >= 0) ::close(signal_fd_);
  if (stop_fd_ >= 0) ::close(stop_fd_);
  signal_fd_ = stop_fd_ = -1;
}

}  // namespace bot
