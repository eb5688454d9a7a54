// A scripted direct-connection peer for tests that run the main loop on their own thread:
// it connects to 127.0.0.1:port, sends bytes, and reads length-prefixed peer packets while
// running the loop, so the socket threads of the side under test get their notifications
// through. Every wait gives up after a timeout; a test never hangs on it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/main_loop.h"
#include "tests/support/wire_bytes.h"

namespace velmora_test {

class PeerClient {
 public:
  // Connects before returning, without running the loop: the listening side's queue takes
  // the connection. Gives up (connected() false) after 5 s when that queue is full. With
  // `source` (a dotted loopback address such as "127.0.0.2") it connects from there.
  PeerClient(platform::TMainLoop& loop, uint16_t port, const char* source = nullptr);
  ~PeerClient();
  PeerClient(const PeerClient&) = delete;
  PeerClient& operator=(const PeerClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  void Send(const Bytes& bytes);
  // The next packet with its length word; empty on time-out or when the other side closed.
  Bytes ReadPacket(int timeout_ms = 5000);
  // Runs the loop until the other side closes; true when it did in time. Packets that came
  // before the end are counted in `packets_before` when given.
  bool WaitClosed(int timeout_ms = 5000, int* packets_before = nullptr);
  // Runs the loop for `ms` and tells whether anything arrived or the stream ended meanwhile.
  bool QuietFor(int ms);
  void Close();

 private:
  // Reads what is there without blocking; sets eof_ at the end of the stream.
  void Pump();
  bool HasPacket() const;
  Bytes TakePacket();

  platform::TMainLoop& loop_;
  int fd_ = -1;
  Bytes in_;
  bool eof_ = false;
};

}  // namespace velmora_test
