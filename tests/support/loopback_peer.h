// Scripted TCP peers on 127.0.0.1 for socket tests. A LoopbackPeer listens on a free port and
// runs the test's handler on a thread of its own for every connection it accepts; the handler
// talks with blocking calls that give up after a timeout or when the peer is stopped, so a
// test never hangs on it. The test's own thread meanwhile runs the main loop (RunLoopUntil).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/main_loop.h"
#include "platform/thread.h"

namespace velmora_test {

inline constexpr int kPeerTimeoutMs = 5000;

// One accepted connection, used by one handler thread.
class PeerConnection {
 public:
  PeerConnection(int fd, const platform::TWakeEvent& stop) : fd_(fd), stop_(stop) {}
  ~PeerConnection();
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  bool Send(std::string_view bytes);
  bool Send(const std::vector<uint8_t>& bytes) {
    return Send(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  // Exactly `n` bytes; fewer when the stream ends, the time passes or the peer stops.
  std::string Read(size_t n, int timeout_ms = kPeerTimeoutMs);
  // What arrives next (at least one byte); "" at the end of the stream or on time-out.
  std::string ReadSome(int timeout_ms = kPeerTimeoutMs);
  // Reads until the other side closes; true when it did in time. The bytes read before the
  // end go to `rest` when given.
  bool WaitClosed(std::string* rest = nullptr, int timeout_ms = kPeerTimeoutMs);
  // Shrinks the kernel's receive buffer, so the sender meets a full window soon.
  void SetReceiveBuffer(int bytes);
  // Orderly close (FIN).
  void Close();
  // Abortive close: the other side sees a reset.
  void Reset();
  void Interrupt();  // wakes a blocked call from another thread (used when stopping)
  bool closed() const { return fd_ < 0; }

 private:
  // Waits for input; false on time-out or stop.
  bool WaitInput(int timeout_ms);

  std::mutex fd_mutex_;
  int fd_;
  bool eof_ = false;
  const platform::TWakeEvent& stop_;
};

class LoopbackPeer {
 public:
  using Handler = std::function<void(PeerConnection&)>;

  // Listens at once; REQUIRES: `handler` is safe to run on several threads at a time when
  // several connections come.
  explicit LoopbackPeer(Handler handler);
  // Stop().
  ~LoopbackPeer();
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  uint16_t port() const { return port_; }
  int accepted() const { return accepted_.load(); }
  // Handlers that have returned.
  int finished() const { return finished_.load(); }
  // Stops listening, wakes and ends every handler, closes every connection.
  void Stop();

 private:
  void AcceptLoop();

  Handler handler_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  platform::TWakeEvent stop_;
  std::thread accept_thread_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<PeerConnection>> connections_;
  std::vector<std::thread> handlers_;
  std::atomic<int> accepted_{0};
  std::atomic<int> finished_{0};
  bool stopped_ = false;
};

// A loopback port with nothing listening on it: a connection to it is refused.
uint16_t UnusedLoopbackPort();

// Runs the loop until `done` is true or the time passes; false on time-out.
bool RunLoopUntil(platform::TMainLoop& loop, const std::function<bool()>& done,
                  int timeout_ms = kPeerTimeoutMs);
// Runs the loop for about `ms` milliseconds (to see that nothing more happens).
void RunLoopFor(platform::TMainLoop& loop, int ms);
// Sleeps, without running the loop, until another thread has queued a call on it (a socket
// thread waiting to notify); false on time-out.
bool WaitForLoopCall(platform::TMainLoop& loop, int timeout_ms = kPeerTimeoutMs);

}  // namespace velmora_test
