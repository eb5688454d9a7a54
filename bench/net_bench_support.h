// Shared pieces of the transport benchmarks: a loopback FLAP peer on a thread of its own that
// greets, then reads and counts what arrives; FLAP frame bytes; CPU time and resident memory.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "icq/net/icq_net.h"
#include "platform/socket.h"

namespace net_bench {

inline std::string Frame(uint16_t seq, size_t data_len) {
  std::string f(6 + data_len, 'd');
  f[0] = 0x2A;
  f[1] = 2;
  f[2] = static_cast<char>(seq >> 8);
  f[3] = static_cast<char>(seq);
  f[4] = static_cast<char>(data_len >> 8);
  f[5] = static_cast<char>(data_len);
  return f;
}

inline double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

inline double CpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec +
         (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
inline long StatusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') {
      return std::stol(line.substr(n + 1));
    }
  }
  return -1;
}

// Accepts one connection, sends the server greeting when asked, then reads until the stream
// ends, counting bytes.
class Peer {
 public:
  explicit Peer(bool greet) : greet_(greet) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    bind(listen_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    listen(listen_fd_, 4);
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~Peer() {
    shutdown(listen_fd_, SHUT_RDWR);
    int fd = conn_fd_.load();
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
    thread_.join();
    close(listen_fd_);
    if (fd >= 0) close(fd);
  }
  uint16_t port() const { return port_; }
  uint64_t received() const { return received_.load(std::memory_order_acquire); }
  void WaitFor(uint64_t bytes) const {
    while (received() < bytes) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }

 private:
  void Serve() {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    conn_fd_ = fd;
    if (greet_) {
      const std::string hello = std::string("\x2A\x01\x00\x01\x00\x04\x00\x00\x00\x01", 10);
      send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
    }
    std::string buf(1 << 16, '\0');
    for (;;) {
      ssize_t n = recv(fd, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      received_.fetch_add(static_cast<uint64_t>(n), std::memory_order_release);
    }
  }

  bool greet_;
  int listen_fd_ = -1;
  std::atomic<int> conn_fd_{-1};
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<uint64_t> received_{0};
};

// A TICQNet connected (the greeting received) to `peer` on `loop`.
inline bool ConnectOnline(TICQNet& net, platform::TMainLoop& loop, const Peer& peer) {
  bool greeted = false;
  net.OnHandlePkt = [&](void*, const TFlapHdr&, const uint8_t*) { greeted = true; };
  net.ICQServer = "127.0.0.1";
  net.ICQPort = peer.port();
  net.Connect();
  const double end = Now() + 5;
  while (!greeted && Now() < end) loop.RunOnce(50);
  net.OnHandlePkt = nullptr;
  return greeted;
}

}  // namespace net_bench
