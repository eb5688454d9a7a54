// The socket connection to an OSCAR server, straight over TCP, through a SOCKS4, SOCKS5 or
// HTTPS CONNECT proxy, or through the HTTP gateway behind an HTTP proxy (FLAP frames inside
// HTTP requests, one request per TCP connection). It cuts the received byte stream into FLAP
// frames for its owner (OnHandlePkt) and queues whole built frames (SendPacket). It owns its
// sockets and releases them with Discard, so no event of a released socket reaches it. Every
// operation and every event runs on the main loop's thread; nothing here locks except the
// gateway's outgoing queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "icq/net/event_socket.h"
#include "icq/net/gateway_packets.h"
#include "icq/net/net_buffer.h"
#include "icq/net/server_connection.h"
#include "platform/main_loop.h"

class TICQNet : public TServerConnection {
 public:
  // Sockets send their notifications to `loop` (the process's default loop when null).
  explicit TICQNet(platform::TMainLoop* loop = nullptr);
  // Releases both sockets without raising any event.
  ~TICQNet() override;

  // Gateway mode: a long poll answered empty sooner than this is followed by a wait, which
  // doubles up to the cap (the keep-alive period).
  static constexpr uint32_t kPollFloorMs = 1000;
  static constexpr uint32_t kPollWaitCapMs = 60000;

  // Starts a new connection with the current settings; the previous one is released and the
  // frame reassembly starts afresh. An unknown ProxyType makes no connection and raises
  // nothing.
  void Connect() override;
  // Queues one whole frame on the socket; dropped without an event when there is no socket.
  void SendPacket(const void* Data, uint32_t Length) override;
  // Through a socket of its own (not the gateway): when its frames were written.
  uint64_t SendMark() const override;
  bool SentBy(uint64_t Mark, uint64_t& AtMs) const override;
  // CloseSockets, then OnDisconnect.
  void Disconnect() override;
  // Releases both sockets; raises nothing.
  void CloseSockets() override;
  std::string LocalAddress() const override;

  // FLAP reassembly of one received chunk (TFlapStream::Feed). The socket's receive events
  // land here; tests and fuzz targets of the transport call it directly.
  void HandleFlapStream(const uint8_t* Data, size_t Count) { Stream.Feed(Data, Count); }

  // The present sockets, for tests (null when there is none).
  TEventSocket* MonitorSocket() const { return monitor_socket_; }
  TEventSocket* PostSocket() const { return post_socket_; }

  // Gateway mode: one response body of the monitor socket, packet by packet (hello reply,
  // FLAP data, close). A body that does not read to its end raises OnError with ERR_WARNING
  // after the packets before the fault; the session goes on. Tests and fuzz targets call it
  // directly.
  void HandleGatewayBody(const uint8_t* Data, size_t Count);

 private:
  // Releases a socket: it goes at once, or frees itself when its thread ends. The field is
  // cleared either way.
  void FreeSocket(TEventSocket*& socket);
  TEventSocket* NewSocket(TProxyType type);
  // Where the socket connects (straight to `dest_host`, or to the proxy that is asked for
  // it), the proxy login, the error language and the handlers.
  void ApplySettings(TEventSocket* socket, const std::string& dest_host, uint16_t dest_port,
                     bool monitor);
  void InstallHandlers(TEventSocket* socket, bool monitor);
  // The socket other than `sender`.
  TEventSocket*& OtherSocket(void* sender);

  void HandleConnect(void* Sender);
  void HandleError(void* Sender, TErrorType ErrorType, const std::string& ErrorMsg);
  void HandleConnectError(void* Sender);
  void HandleDisconnect(void* Sender);
  void HandleReceive(void* Sender, const uint8_t* Buffer, uint32_t BufLen);
  void HandleThreadException(void* Sender, const std::string& Text);

  // The HTTP gateway mode (ProxyType P_HTTP).
  bool GatewayMode() const { return ProxyType == P_HTTP; }
  void GatewayConnect();
  void GatewaySendPacket(const void* Data, uint32_t Length);
  // A new monitor or post socket for the next request, replacing the present one.
  void ReconnectMonitor();
  void ReconnectPoster();
  // A poll that came back empty sooner than kPollFloorMs: the next one waits, twice as long
  // each time up to kPollWaitCapMs, and the first such wait is reported once (a warning).
  void SpaceOutPoll();
  void StopPollWait();
  TEventSocket* NewGatewaySocket(bool monitor, const std::string& dest_host, uint16_t dest_port);
  void HandleGatewayConnect(void* Sender);
  void HandleGatewayPacket(const TGatewayRecord& Packet);
  // Sends the login packet, or the queued frames, when the post socket may carry a POST.
  void FlushGateway();
  // Writes one request (header, then body) on `socket`.
  void SendGatewayRequest(TEventSocket* socket, const std::string& header, const std::string& body);
  // The gateway ends the session: both sockets released, OnError(ERR_PROXY), OnConnectError.
  void FailGateway();
  TGatewayCredentials GatewayCredentials() const;

  platform::TMainLoop* loop_;

  TEventSocket* monitor_socket_ = nullptr;
  TEventSocket* post_socket_ = nullptr;
  // Advances whenever the sockets are released: a handler further up the stack that sees it
  // move stops, since the session it worked for is gone.
  uint64_t session_epoch_ = 0;

  // Gateway mode: the post socket may carry a POST; frames waiting for the next POST; the
  // hello request went out; the session the gateway gave; where it asks the requests to go;
  // the number of the last POST; the gateway still has to be told which server to reach.
  bool post_ready_ = false;
  TNetBuffer outgoing_queue_;
  bool hello_sent_ = false;
  std::string session_id_;
  std::string gateway_host_;
  uint16_t gateway_port_ = 0;
  uint16_t post_sequence_ = 0;
  bool login_pending_ = false;
  // The long poll: when the last monitor request went out, the wait before the next one
  // after quick empty answers, its timer, and whether that was reported this session.
  uint64_t monitor_sent_ms_ = 0;
  uint32_t poll_wait_ms_ = 0;
  platform::TMainLoop::TimerId poll_timer_ = 0;
  bool poll_wait_reported_ = false;
};
