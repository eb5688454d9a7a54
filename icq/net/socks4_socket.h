// SOCKS4 CONNECT through a proxy, in the 4a form (the proxy resolves DestHost) when
// RemoteResolve is set. The handshake runs in DoConnect and DoReceive on the main thread;
// the owner sees _OnConnect once the proxy granted the tunnel, _OnConnectError when it refused.
#pragma once

#include <cstdint>
#include <string>

#include "icq/net/socks_socket.h"

// The request: 4, 1, DestPort big-endian, DestAddress (0.0.0.1 when the proxy resolves), the
// user id, a zero byte.
std::string MakeSocks4Request(uint16_t DestPort, uint32_t DestAddress, bool RemoteResolve,
                              const std::string& UserId);

class TSOCKS4Socket : public TSOCKSSocket {
 public:
  using TSOCKSSocket::TSOCKSSocket;

 protected:
  ~TSOCKS4Socket() override = default;
  void DoConnect() override;
  void DoReceive() override;
};
