// The socket the owners use: turns the notifications into six owner events, raised on the
// main loop's thread with the socket as Sender (a TEventSocket*, passed as void*). Used as
// is for a connection without proxy (the owner sets Ready before Open); the proxy kinds
// derive from it. An unassigned event is skipped; none is raised after Discard.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "icq/net/proxy_socket.h"

// Received bytes: Buffer is valid only while the event runs.
using TOnRecveive = std::function<void(void* Sender, const uint8_t* Buffer, uint32_t BufLen)>;

class TEventSocket : public TProxySocket {
 public:
  using TProxySocket::TProxySocket;

  TNotifyEvent _OnConnect;       // connected (and, through a proxy, the tunnel is up)
  // The socket is closed; ErrorType and ErrorMsg say why. With ERR_WARNING it stays open:
  // the send queue was full and SendData refused data (once until the queue has drained).
  TOnError _OnError;
  TNotifyEvent _OnDisconnect;    // the peer closed or reset the connection; the socket is closed
  TNotifyEvent _OnConnectError;  // no connection (or the proxy refused); ErrorMsg says why
  TOnRecveive _OnReceive;        // data of the owner, once Ready
  TNotifyEvent _OnDataSent;      // the send queue was found empty after data was queued

 protected:
  ~TEventSocket() override = default;
  void DoError() override;
  void DoConnect() override;
  void DoConnectError() override;
  void DoDisconnect() override;
  void DoReceive() override;
  void DoDataSent() override;
  void DoSendQueueFull() override;

  // The socket as the owners see it in Sender.
  void* Sender() { return static_cast<TEventSocket*>(this); }
  // For the proxy handshakes. A setting that the proxy's request cannot carry (too long, or
  // with bytes it must not hold): _OnError with ERR_PROXY and `text`, the socket closed.
  void RefuseSetting(const std::string& text);
  // The tunnel is up: Ready, the connect notification, then the bytes that followed the
  // proxy's reply in the same chunk as data. Nothing more when the owner closed meanwhile.
  void TunnelReady(const uint8_t* rest, uint32_t rest_len);
};
