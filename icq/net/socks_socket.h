// What the SOCKS4 and SOCKS5 sockets share: the buffer that collects the proxy's reply, and
// the limit on names and passwords (each travels with a one-byte length, or a server reads it
// into a buffer of that size). Main thread only, like every handshake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "icq/net/event_socket.h"

class TSOCKSSocket : public TEventSocket {
 public:
  using TEventSocket::TEventSocket;

  // The longest SOCKS reply: a SOCKS5 connect reply with a 255-byte bound host name.
  static constexpr size_t kReplyCapacity = 4 + 1 + 255 + 2;
  // The longest user name, password or host name a request may carry.
  static constexpr size_t kMaxField = 255;

  uint8_t Reply[kReplyCapacity] = {};
  uint16_t ReplyCount = 0;  // bytes in Reply

 protected:
  ~TSOCKSSocket() override = default;
  // Refuses (RefuseSetting) a field longer than kMaxField, or one with a zero byte when
  // `zero_ends_it`. `what` names it in the text ("SOCKS4 user name"). True when it fits.
  bool CheckField(const std::string& value, const char* what, bool zero_ends_it);
  // Ends a refused handshake: the proxy's refusal becomes both the error text and the
  // reason the connect failed, so that the owner can report which it was.
  void RefuseHandshake(TErrorText code);
};
