/*
 * Carries out the IPv4 TCP calls directly on POSIX descriptors, turning system results into bools,
 * kNoSocket, kNoAddress or small result structs. Addresses travel as the raw s_addr value from the
 * resolver through MakeAddress into connect and bind, so only ports are byte-swapped. Nothing is
 * remembered between calls: blocking mode and TCP_NODELAY live in the descriptor itself. A client
 * goes through CreateTcpSocket and ConnectIPv4 before it sends, waits and receives; a listener
 * goes through BindIPv4 and ListenSocket, then AcceptSocket, or SetSocketNonBlocking followed by
 * AcceptWaiting.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

sockaddr_in MakeAddress(uint32_t address, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = address;
  return sa;
}

// Reads the flags first and changes only O_NONBLOCK, so the descriptor's other status flags
// survive.
bool SetNonBlocking(int fd, bool on) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return fcntl(fd, F_SETFL, flags) == 0;
}

bool WouldBlock(int error) {
  return error == EAGAIN || error == EWOULDBLOCK;
}

// Small frames go out at once: with Nagle's algorithm a burst of messages waits for the
// peer's delayed acknowledgement (tens of milliseconds) whenever the peer also sends.
void SetNoDelay(int fd) {
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// One 8-byte read resets an eventfd counter to zero, however many signals it had gathered.
// ConnectIPv4 calls this only after poll has reported the descriptor readable, so the read has
// something to take.
void DrainWake(int wake_fd) {
  uint64_t count;
  while (read(wake_fd, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

}  // namespace

uint32_t ParseIPv4(const std::string& text) {
  if (text.empty() || text.find('\0') != std::string::npos) return kNoAddress;
  in_addr addr{};
  if (inet_aton(text.c_str(), &addr) == 0) return kNoAddress;
  return addr.s_addr;
}

uint32_t ResolveHostIPv4(const std::string& name) {
  uint32_t parsed = ParseIPv4(name);
  if (parsed != kNoAddress) return parsed;
  std::vector<uint32_t> found = ResolveAllIPv4(name);
  return found.empty() ? kNoAddress : found.front();
}

std::vector<uint32_t> ResolveAllIPv4(const std::string& name) {
  std::vector<uint32_t> result;
  if (name.empty() || name.find('\0') != std::string::npos) return result;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Without a socket type, getaddrinfo may list the same address once for each type, and the
  // result would hold duplicates.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return result;
  for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET && ai->ai_addr != nullptr) {
      result.push_back(reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr);
    }
  }
  freeaddrinfo(found);
  return result;
}

std::string IPv4ToText(uint32_t address) {
  // The octets already lie in dotted order in memory, so reading them as bytes gives the right
  // text on any host byte order.
  const auto* b = reinterpret_cast<const unsigned char*>(&address);
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]);
}

int CreateTcpSocket() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNoSocket;
  SetNoDelay(fd);
  return fd;
}

bool ConnectIPv4(int fd, uint32_t address, uint16_t port, int wake_fd,
                 const std::function<bool()>& stop) {
  // Non-blocking underneath, so that a wake-up can abandon a connect that hangs.
  if (!SetNonBlocking(fd, true)) return false;
  sockaddr_in sa = MakeAddress(address, port);
  int rc;
  while ((rc = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa)) < 0 && errno == EINTR) {
  }
  // EINPROGRESS means the connect goes on in the background and the loop below waits for it. A
  // connect that finishes at once leaves rc at 0 and skips the loop.
  if (rc < 0 && errno != EINPROGRESS) return false;
  while (rc < 0) {
    pollfd fds[2] = {{fd, POLLOUT, 0}, {wake_fd, POLLIN, 0}};
    int n = poll(fds, wake_fd >= 0 ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (wake_fd >= 0 && (fds[1].revents & POLLIN)) {
      // Drained before stop() is asked: a descriptor left readable would make the next poll return
      // at once, and the loop would spin whenever stop() says no.
      DrainWake(wake_fd);
      if (stop && stop()) return false;
    }
    if (fds[0].revents != 0) {
      int error = 0;
      socklen_t len = sizeof error;
      // The socket becomes ready on success and on failure alike; SO_ERROR tells them apart. Its
      // value is copied to errno because a successful getsockopt does not set it.
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) < 0) return false;
      if (error != 0) {
        errno = error;
        return false;
      }
      rc = 0;
    }
  }
  // Asked once more because the connect can finish without any wake-up having been seen; a stop
  // then wins over an established connection.
  if (stop && stop()) return false;
  return SetNonBlocking(fd, false);
}

bool SendAll(int fd, const void* data, size_t len) {
  const auto* p = static_cast<const char*>(data);
  while (len > 0) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; otherwise SIGPIPE
    // would end the process by default.
    ssize_t n = send(fd, p, len, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // The kernel may take only part: after 10 of 25 bytes, the next round sends the remaining 15.
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool SendSlices(int fd, const TSendSlice* slices, size_t count, size_t* sent) {
  *sent = 0;
  // Slices past the limit are not offered; the caller learns from `*sent` how far the data went.
  if (count > kMaxSendSlices) count = kMaxSendSlices;
  iovec iov[kMaxSendSlices];
  for (size_t i = 0; i < count; ++i) {
    iov[i].iov_base = const_cast<void*>(slices[i].data);
    iov[i].iov_len = slices[i].len;
  }
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = count;
  for (;;) {
    const ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (n >= 0) {
      *sent = static_cast<size_t>(n);
      return true;
    }
    if (errno != EINTR) return false;
  }
}

TRecvStatus Recv(int fd, void* buffer, size_t capacity, size_t* received) {
  *received = 0;
  for (;;) {
    // MSG_DONTWAIT applies to this call only, so the handle itself stays blocking for SendAll.
    ssize_t n = recv(fd, buffer, capacity, MSG_DONTWAIT);
    if (n > 0) {
      *received = static_cast<size_t>(n);
      return TRecvStatus::Data;
    }
    // A zero capacity would also give 0 here and look like the end of the stream, so callers must
    // pass room for at least one byte.
    if (n == 0) return TRecvStatus::Closed;
    if (WouldBlock(errno)) return TRecvStatus::None;
    switch (errno) {
      case EINTR:
        continue;
      case ECONNRESET:
      case ECONNABORTED:
      case EPIPE:
        return TRecvStatus::Reset;
      default:
        return TRecvStatus::Error;
    }
  }
}

TWaitResult WaitReadable(int fd, int wake_fd, int timeout_ms) {
  TWaitResult result;
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  int count = wake_fd >= 0 ? 2 : 1;
  int n;
  // A signal starts the wait again with the full timeout.
  while ((n = poll(fds, count, timeout_ms)) < 0 && errno == EINTR) {
  }
  if (n < 0) {
    result.readable = true;  // let the receive report what is wrong
    return result;
  }
  // Hang-ups and errors count as readable so that the caller goes on to Recv, which names the
  // actual condition.
  result.readable = (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
  result.woken = count == 2 && (fds[1].revents & POLLIN) != 0;
  return result;
}

void ShutdownSocket(int fd) {
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

void CloseSocket(int fd) {
  if (fd >= 0) close(fd);
}

bool BindIPv4(int fd, uint32_t address, uint16_t port) {
  sockaddr_in sa = MakeAddress(address, port);
  return bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
}

bool ListenSocket(int fd, int backlog) {
  return listen(fd, backlog) == 0;
}

int AcceptSocket(int fd) {
  for (;;) {
    // On Linux, accepting on a listener that was shut down fails with EINVAL, which leaves this
    // loop and so releases a blocked thread.
    int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) return client;
    if (errno != EINTR && errno != ECONNABORTED) return kNoSocket;
  }
}

int AcceptWaiting(int fd, bool* failed) {
  *failed = false;
  for (;;) {
    int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) {
      // Linux does not pass the listener's O_NONBLOCK on to accepted sockets, so the new
      // descriptor blocks without further work.
      SetNoDelay(client);
      return client;
    }
    if (WouldBlock(errno)) return kNoSocket;
    switch (errno) {
      case EINTR:
        continue;
      // A connection that failed between its arrival and the accept: take the next one.
      case ECONNABORTED:
      case EPROTO:
      case ENETDOWN:
      case ENOPROTOOPT:
      case EHOSTDOWN:
      case ENONET:
      case EHOSTUNREACH:
      case EOPNOTSUPP:
      case ENETUNREACH:
        return kNoSocket;
      default:
        *failed = true;
        return kNoSocket;
    }
  }
}

bool SetSocketNonBlocking(int fd) {
  return SetNonBlocking(fd, true);
}

uint16_t LocalPort(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

uint32_t LocalIPv4(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0 || sa.sin_family != AF_INET)
    return 0;
  return sa.sin_addr.s_addr;
}

uint32_t RemoteIPv4(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0 || sa.sin_family != AF_INET)
    return 0;
  return sa.sin_addr.s_addr;
}

bool SetReuseAddress(int fd) {
  int on = 1;
  return setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
}

std::string LocalHostName() {
  // The zeroed buffer and the byte held back keep the name terminated even if gethostname
  // truncates it.
  char name[1024] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace platform
