// SOCKS5 CONNECT through a proxy (RFC 1928), with user name and password (RFC 1929) when the
// proxy asks for them. The handshake runs in DoConnect and DoReceive on the main thread; the
// owner sees _OnConnect once the tunnel is up, _OnConnectError when the proxy refused.
#pragma once

#include <cstdint>
#include <string>

#include "icq/net/socks_socket.h"

// The greeting: version 5 offering one method, 2 (user/password) or 0 (none).
std::string MakeSocks5Greeting(bool UseAuth);
// RFC 1929: 1, user length, user, password length, password. REQUIRES: each at most 255 bytes.
std::string MakeSocks5AuthRequest(const std::string& User, const std::string& Password);
// 5, 1, 0, then 3 and the host name with its length byte (RemoteResolve) or 1 and DestAddress,
// then DestPort big-endian. REQUIRES: DestHost at most 255 bytes.
std::string MakeSocks5ConnectRequest(const std::string& DestHost, uint32_t DestAddress,
                                     uint16_t DestPort, bool RemoteResolve);
// Length of a connect reply from its first bytes: 10 for an IPv4 bound address, 22 for IPv6,
// 7 + length for a host name (10 while that cannot be told yet).
uint16_t Socks5ConnectReplyLength(const uint8_t* Reply, uint16_t Count);

class TSOCKS5Socket : public TSOCKSSocket {
 public:
  using TSOCKSSocket::TSOCKSSocket;

  // 0 waiting for the method reply, 1 for the authentication reply, 2 for the connect reply.
  uint16_t Stage = 0;

 protected:
  ~TSOCKS5Socket() override = default;
  void DoConnect() override;
  void DoReceive() override;

 private:
  bool SendAuth();
  void SendConnectRequest();
};
