/*
 * Plays the remote side of a connection over a plain non-blocking socket. Pump moves arrived bytes
 * into in_ and notes the end of the stream in eof_; the waiting methods call it while the loop
 * runs, and packets are then cut from the front of in_. Bytes left over stay there for the next
 * call.
 */
#include "tests/support/peer_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>

#include "tests/support/loopback_peer.h"

namespace velmora_test {

PeerClient::PeerClient(platform::TMainLoop& loop, uint16_t port, const char* source)
    : loop_(loop) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return;
  if (source != nullptr) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    // The source port stays 0, so the system picks one and only the address is fixed.
    if (::inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      ::close(fd);
      return;
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Without running the loop: a listening side whose queue is full leaves it unconnected.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  // A non-blocking connect normally reports EINPROGRESS. Poll then tells when the attempt is over,
  // and SO_ERROR whether it succeeded, since a refused connection also wakes the poll.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    pollfd pfd{fd, POLLOUT, 0};
    int error = 0;
    socklen_t len = sizeof error;
    if (errno != EINPROGRESS || ::poll(&pfd, 1, kPeerTimeoutMs) != 1 ||
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
      ::close(fd);
      return;
    }
  }
  // Set only once the connection stands, so every earlier return leaves connected() false. The
  // socket stays non-blocking, which Pump needs to return when nothing is waiting.
  fd_ = fd;
}

PeerClient::~PeerClient() {
  Close();
}

void PeerClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void PeerClient::Send(const Bytes& bytes) {
  size_t sent = 0;
  while (fd_ >= 0 && sent < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      loop_.RunOnce(1);  // let the other side drain
    } else {
      return;
    }
  }
}

void PeerClient::Pump() {
  if (fd_ < 0) {
    // A closed client counts as ended, so waits on it finish without running to their timeout.
    eof_ = true;
    return;
  }
  uint8_t buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      in_.insert(in_.end(), buffer, buffer + n);
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      eof_ = true;
      return;
    } else {
      return;
    }
  }
}

bool PeerClient::HasPacket() const {
  // The length word is little-endian and does not count itself: the bytes 05 01 mean 5 + 256 =
  // 261, so 263 bytes must be there.
  return in_.size() >= 2 && in_.size() >= 2u + (in_[0] | (in_[1] << 8));
}

Bytes PeerClient::TakePacket() {
  // Call only after HasPacket() has returned true; the length and the copy are not checked again
  // here.
  const size_t n = 2u + (in_[0] | (in_[1] << 8));
  Bytes packet(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(n));
  in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(n));
  return packet;
}

Bytes PeerClient::ReadPacket(int timeout_ms) {
  RunLoopUntil(
      loop_,
      [this] {
        Pump();
        return HasPacket() || eof_;
      },
      timeout_ms);
  // Checked again after the wait, so a whole packet that arrived together with the close is still
  // returned. Part of a packet gives an empty result and stays in in_.
  return HasPacket() ? TakePacket() : Bytes{};
}

bool PeerClient::WaitClosed(int timeout_ms, int* packets_before) {
  const bool closed = RunLoopUntil(
      loop_,
      [this] {
        Pump();
        return eof_;
      },
      timeout_ms);
  int count = 0;
  // Whole packets are taken out even when the wait timed out, so a later ReadPacket will not see
  // them.
  while (HasPacket()) {
    TakePacket();
    ++count;
  }
  if (packets_before != nullptr) *packets_before = count;
  return closed;
}

bool PeerClient::QuietFor(int ms) {
  // Compares bytes, not packets, so even part of a packet breaks the quiet, while unread data
  // already in in_ does not.
  const size_t before = in_.size();
  RunLoopFor(loop_, ms);
  Pump();
  return in_.size() == before && !eof_;
}

}  // namespace velmora_test
