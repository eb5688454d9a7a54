/*
 * Runs a test's handler against real TCP connections, each on its own thread, and stops them all
 * together. The accept thread wraps an accepted socket in a PeerConnection and starts a handler
 * thread on it; LoopbackPeer keeps both until Stop. The accept loop and the connections' input
 * waits also watch the shared stop_ event, which stays signalled, so it ends waits already running
 * and ones begun later. The loop helpers at the end are for the test's own thread.
 */
#include "tests/support/loopback_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>

#include "platform/clock.h"

namespace velmora_test {
namespace {

int ListenOnLoopback(uint16_t* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  // sa has port 0, so bind lets the kernel choose a free port and getsockname reads which one it
  // was.
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(sa.sin_port);
  return fd;
}

int Remaining(uint64_t end) {
  uint64_t now = platform::TickCountMs();
  return now >= end ? 0 : static_cast<int>(end - now);
}

}  // namespace

PeerConnection::~PeerConnection() {
  Close();
}

bool PeerConnection::WaitInput(int timeout_ms) {
  pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
  int n;
  while ((n = poll(fds, 2, timeout_ms)) < 0 && errno == EINTR) {
  }
  // A stop wins even when data has arrived too. Otherwise a hang-up or error counts as input, so
  // that the recv that follows reports it.
  if (n <= 0 || (fds[1].revents & POLLIN)) return false;
  return fds[0].revents != 0;
}

bool PeerConnection::Send(std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE.
    ssize_t n = send(fd_, p, left, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

std::string PeerConnection::Read(size_t n, int timeout_ms) {
  std::string out;
  uint64_t end = platform::TickCountMs() + static_cast<uint64_t>(timeout_ms);
  while (out.size() < n && !eof_ && fd_ >= 0) {
    if (!WaitInput(Remaining(end))) break;
    char buf[4096];
    size_t want = n - out.size() < sizeof buf ? n - out.size() : sizeof buf;
    ssize_t got = recv(fd_, buf, want, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // eof_ stays set, so later reads return at once; errors such as a reset count as the end
      // too.
      eof_ = true;
      break;
    }
    out.append(buf, static_cast<size_t>(got));
  }
  return out;
}

void PeerConnection::SetReceiveBuffer(int bytes) {
  setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

std::string PeerConnection::ReadSome(int timeout_ms) {
  if (eof_ || fd_ < 0 || !WaitInput(timeout_ms)) return "";
  char buf[65536];
  ssize_t got;
  while ((got = recv(fd_, buf, sizeof buf, 0)) < 0 && errno == EINTR) {
  }
  if (got <= 0) {
    eof_ = true;
    return "";
  }
  return std::string(buf, static_cast<size_t>(got));
}

bool PeerConnection::WaitClosed(std::string* rest, int timeout_ms) {
  uint64_t end = platform::TickCountMs() + static_cast<uint64_t>(timeout_ms);
  while (!eof_ && fd_ >= 0) {
    if (!WaitInput(Remaining(end))) return false;
    char buf[4096];
    ssize_t got = recv(fd_, buf, sizeof buf, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      eof_ = true;
      break;
    }
    if (rest != nullptr) rest->append(buf, static_cast<size_t>(got));
  }
  return eof_;
}

void PeerConnection::Close() {
  std::lock_guard<std::mutex> lock(fd_mutex_);
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void PeerConnection::Reset() {
  std::lock_guard<std::mutex> lock(fd_mutex_);
  if (fd_ < 0) return;
  // Linger on with zero seconds makes close drop unsent data and send a reset instead of a FIN.
  linger lg{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  close(fd_);
  fd_ = -1;
}

// shutdown wakes the handler but leaves the descriptor open; the lock keeps a concurrent Close
// from freeing the number for reuse before the call.
void PeerConnection::Interrupt() {
  std::lock_guard<std::mutex> lock(fd_mutex_);
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
}

LoopbackPeer::LoopbackPeer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = ListenOnLoopback(&port_);
  // Started once port_ and listen_fd_ are set; when listening failed there is no thread and port()
  // gives 0.
  if (listen_fd_ >= 0) accept_thread_ = std::thread([this] { AcceptLoop(); });
}

LoopbackPeer::~LoopbackPeer() {
  Stop();
}

void LoopbackPeer::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents & POLLIN) return;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    // Stop may have begun since the poll; the connection is then dropped without a handler.
    if (stopped_) {
      close(fd);
      return;
    }
    // Held by pointer so that conn stays valid when the vector grows.
    connections_.push_back(std::make_unique<PeerConnection>(fd, stop_));
    PeerConnection* conn = connections_.back().get();
    ++accepted_;
    handlers_.emplace_back([this, conn] {
      // An exception leaving a thread's function calls std::terminate; one derived from
      // std::exception is printed instead, and the handler still counts as finished.
      try {
        handler_(*conn);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "loopback peer handler: %s\n", e.what());
      }
      ++finished_;
    });
  }
}

void LoopbackPeer::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  stop_.Signal();  // never drained: every wait sees it from now on
  // Joined before the handlers are collected, so none can be added afterwards.
  if (accept_thread_.joinable()) accept_thread_.join();
  std::vector<std::thread> handlers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Wakes handlers blocked in send, which does not watch stop_.
    for (auto& conn : connections_) conn->Interrupt();
    handlers.swap(handlers_);
  }
  for (auto& t : handlers) t.join();
  std::lock_guard<std::mutex> lock(mutex_);
  // Handlers hold raw pointers to the connections, so these go only after the joins.
  connections_.clear();
  if (listen_fd_ >= 0) close(listen_fd_);
  listen_fd_ = -1;
}

uint16_t UnusedLoopbackPort() {
  // Bound but never listening: the kernel refuses connections to it while it stays bound.
  // The socket is kept for the life of the process so that no one else takes the port.
  static const uint16_t port = [] {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
      return uint16_t{1};  // nothing listens on port 1 of a test machine either
    }
    return static_cast<uint16_t>(ntohs(sa.sin_port));
  }();
  return port;
}

bool RunLoopUntil(platform::TMainLoop& loop, const std::function<bool()>& done, int timeout_ms) {
  uint64_t end = platform::TickCountMs() + static_cast<uint64_t>(timeout_ms);
  // The condition is tested before the deadline, so one already true succeeds even with no time
  // left.
  while (!done()) {
    if (platform::TickCountMs() >= end) return false;
    loop.RunOnce(10);
  }
  return true;
}

void RunLoopFor(platform::TMainLoop& loop, int ms) {
  uint64_t end = platform::TickCountMs() + static_cast<uint64_t>(ms);
  while (platform::TickCountMs() < end) loop.RunOnce(Remaining(end));
}

// The wake descriptor is polled but not drained, so the signal is left for the loop. NextTimeoutMs
// must also be 0: a wake alone is not taken as a queued call.
bool WaitForLoopCall(platform::TMainLoop& loop, int timeout_ms) {
  pollfd pfd{loop.WakeFd(), POLLIN, 0};
  int n;
  while ((n = poll(&pfd, 1, timeout_ms)) < 0 && errno == EINTR) {
  }
  return n == 1 && loop.NextTimeoutMs() == 0;
}

}  // namespace velmora_test
