// Reads one HTTP response through a proxy, for the HTTP gateway: _OnConnect as soon as TCP is
// up (the owner then writes its request), then one _OnReceive with the whole body once
// Content-Length bytes have come. Header and body share a 65536-byte buffer. Main thread.
#pragma once

#include <cstdint>

#include "icq/net/event_socket.h"

class THTTPSocket : public TEventSocket {
 public:
  using TEventSocket::TEventSocket;

  static constexpr uint32_t kResponseCapacity = 65536;

  uint8_t Response[kResponseCapacity] = {};
  uint32_t ResponseLen = 0;
  uint32_t ContentLength = 0;  // of the header read; 0 while none has been read

 protected:
  ~THTTPSocket() override = default;
  void DoConnect() override;
  void DoReceive() override;

 private:
  // Judges a complete header; false when the response was refused (reported).
  bool TakeHeader();

  bool header_read_ = false;
};
