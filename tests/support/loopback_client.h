// A plain TCP client for tests of listening sockets: connects to a port on 127.0.0.1 and
// talks with blocking calls that give up after a timeout, from the test's own thread (the
// other side's events need the main loop run meanwhile only when they answer).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tests/support/loopback_peer.h"

namespace velmora_test {

class LoopbackClient {
 public:
  // Connects at once; connected() tells whether it worked.
  explicit LoopbackClient(uint16_t port);
  ~LoopbackClient();
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  bool Send(std::string_view bytes);
  // Exactly `n` bytes; fewer when the stream ends or the time passes.
  std::string Read(size_t n, int timeout_ms = kPeerTimeoutMs);
  // True when the other side closed (or reset) in time; bytes before the end go to `rest`.
  bool WaitClosed(std::string* rest = nullptr, int timeout_ms = kPeerTimeoutMs);
  void Close();

 private:
  int fd_ = -1;
};

}  // namespace velmora_test
