// An HTTP CONNECT tunnel through a proxy. The request goes out in DoConnect; DoReceive reads
// the proxy's header, at most 8192 bytes, on the main thread. The owner sees _OnConnect once
// the tunnel is up, _OnError (ERR_SOCKET) when the proxy answered anything else.
#pragma once

#include <cstdint>
#include <string>

#include "icq/net/event_socket.h"

// The request's four parts, in the order they are queued: the CONNECT line, the User-Agent
// line, the Proxy-Authorization line (empty when UseAuth is false) and the empty line.
struct THttpsRequest {
  std::string connect_line;
  std::string user_agent;
  std::string authorization;
  std::string end;
};
// `Target` is the host name or the dotted address the proxy is asked to reach.
THttpsRequest MakeHttpsConnectRequest(const std::string& Target, uint16_t DestPort, bool UseAuth,
                                      const std::string& AuthUser, const std::string& AuthPassword);

class THTTPSSocket : public TEventSocket {
 public:
  using TEventSocket::TEventSocket;

  static constexpr uint16_t kResponseCapacity = 8192;
  // The status text of the one answer that opens the tunnel, compared in lower case.

  uint8_t Response[kResponseCapacity] = {};
  uint16_t ResponseLen = 0;

 protected:
  ~THTTPSSocket() override = default;
  void DoConnect() override;
  void DoReceive() override;
};
