// A socket that knows the destination behind a proxy and the proxy's credentials. When the
// proxy is not to resolve the destination, the socket thread resolves DestHost before it
// connects to the proxy. Fields are written by the owner before Open.
#pragma once

#include <cstdint>
#include <string>

#include "icq/net/custom_socket.h"

class TProxySocket : public TCustomSocket {
 public:
  using TCustomSocket::TCustomSocket;

  std::string DestHost;  // the server behind the proxy
  // DestHost's IPv4 address (network order), resolved on the socket thread before the
  // proxy connection when RemoteResolve is false; the no-address value when that failed.
  uint32_t DestAddress = 0;
  uint16_t DestPort = 0;
  std::string AuthUser;
  std::string AuthPassword;
  bool UseAuth = false;
  // True once the connection carries the owner's data: set by the owner before Open when
  // there is no proxy, by the handshake when it succeeds.
  bool Ready = false;
  // Let the proxy resolve DestHost.
  bool RemoteResolve = false;

 protected:
  ~TProxySocket() override = default;
  void Execute() override;
};
