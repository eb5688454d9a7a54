/*
 * Drives a server from the client side with blocking calls on one TCP socket. The constructor
 * connects; if that fails, fd_ stays -1 and Send, Read and WaitClosed give up at once. Read and
 * WaitClosed turn their timeout into one deadline and wait before each recv for only the time
 * left.
 */
#include "tests/support/loopback_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/clock.h"
#include "platform/socket.h"

namespace velmora_test {
namespace {

int Remaining(uint64_t end) {
  uint64_t now = platform::TickCountMs();
  // The comparison comes first because the subtraction is unsigned: with end 1000 and now 1500 it
  // would wrap.
  return now >= end ? 0 : static_cast<int>(end - now);
}

// Waits for input; false on time-out.
bool WaitInput(int fd, int timeout_ms) {
  pollfd pfd{fd, POLLIN, 0};
  int n;
  while ((n = poll(&pfd, 1, timeout_ms)) < 0 && errno == EINTR) {
  }
  return n > 0;
}

}  // namespace

LoopbackClient::LoopbackClient(uint16_t port) {
  int fd = platform::CreateTcpSocket();
  if (fd < 0) return;
  if (!platform::ConnectIPv4(fd, platform::ParseIPv4("127.0.0.1"), port, -1, {})) {
    platform::CloseSocket(fd);
    return;
  }
  fd_ = fd;
}

LoopbackClient::~LoopbackClient() {
  Close();
}

bool LoopbackClient::Send(std::string_view bytes) {
  return fd_ >= 0 && platform::SendAll(fd_, bytes.data(), bytes.size());
}

std::string LoopbackClient::Read(size_t n, int timeout_ms) {
  std::string out;
  uint64_t end = platform::TickCountMs() + static_cast<uint64_t>(timeout_ms);
  while (fd_ >= 0 && out.size() < n) {
    if (!WaitInput(fd_, Remaining(end))) break;
    char buffer[4096];
    // Asks for no more than is missing, so later bytes stay for the next call: n = 5000 takes at
    // most 4096, then the rest.
    ssize_t got = recv(fd_, buffer, std::min(sizeof buffer, n - out.size()), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    out.append(buffer, static_cast<size_t>(got));
  }
  return out;
}

bool LoopbackClient::WaitClosed(std::string* rest, int timeout_ms) {
  uint64_t end = platform::TickCountMs() + static_cast<uint64_t>(timeout_ms);
  while (fd_ >= 0) {
    if (!WaitInput(fd_, Remaining(end))) return false;
    char buffer[4096];
    ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    // A reset makes recv fail and counts as closed too.
    if (got <= 0) return true;
    if (rest != nullptr) rest->append(buffer, static_cast<size_t>(got));
  }
  return false;
}

void LoopbackClient::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

}  // namespace velmora_test
