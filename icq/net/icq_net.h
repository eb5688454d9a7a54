// The socket connection to an OSCAR server, straight over TCP or through a SOCKS4, SOCKS5 or
// HTTPS CONNECT proxy. It cuts the received byte stream into FLAP frames for its owner
// (OnHandlePkt) and queues whole built frames on its socket (SendPacket). It owns its sockets
// and releases them with Discard, so no event of a released socket reaches it. Every
// operation and every event runs on the main loop's thread; nothing here locks except the
// gateway's outgoing queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "icq/net/event_socket.h"
#include "icq/net/net_buffer.h"
#include "icq/net/server_connection.h"
#include "platform/main_loop.h"

class TICQNet : public TServerConnection {
 public:
  // Sockets send their notifications to `loop` (the process's default loop when null).
  explicit TICQNet(platform::TMainLoop* loop = nullptr);
  // Releases both sockets without raising any event.
  ~TICQNet() override;

  // Starts a new connection with the current settings; the previous one is released and the
  // frame reassembly starts afresh. An unknown ProxyType makes no connection and raises
  // nothing.
  void Connect() override;
  // Queues one whole frame on the socket; dropped without an event when there is no socket.
  void SendPacket(const void* Data, uint32_t Length) override;
  // CloseSockets, then OnDisconnect.
  void Disconnect() override;
  // Releases both sockets; raises nothing.
  void CloseSockets() override;

  // FLAP reassembly of one received chunk (TFlapStream::Feed). The socket's receive events
  // land here; tests and fuzz targets of the transport call it directly.
  void HandleFlapStream(const uint8_t* Data, size_t Count) { Stream.Feed(Data, Count); }

  // The present sockets, for tests (null when there is none).
  TEventSocket* MonitorSocket() const { return monitor_socket_; }
  TEventSocket* PostSocket() const { return post_socket_; }

 private:
  // Releases a socket: it goes at once, or frees itself when its thread ends. The field is
  // cleared either way.
  void FreeSocket(TEventSocket*& socket);
  TEventSocket* NewSocket(TProxyType type);
  void InstallHandlers(TEventSocket* socket, bool monitor);
  // The socket other than `sender`.
  TEventSocket*& OtherSocket(void* sender);

  void HandleConnect(void* Sender);
  void HandleError(void* Sender, TErrorType ErrorType, const std::string& ErrorMsg);
  void HandleConnectError(void* Sender);
  void HandleDisconnect(void* Sender);
  void HandleReceive(void* Sender, const uint8_t* Buffer, uint32_t BufLen);
  void HandleThreadException(void* Sender, const std::string& Text);

  // The HTTP gateway mode (ProxyType P_HTTP) branches off in Connect and SendPacket; once it
  // makes sockets of its own, HandleConnect and HandleReceive branch off too.
  bool GatewayMode() const { return ProxyType == P_HTTP; }
  void GatewayConnect();
  void GatewaySendPacket(const void* Data, uint32_t Length);

  platform::TMainLoop* loop_;

  TEventSocket* monitor_socket_ = nullptr;
  TEventSocket* post_socket_ = nullptr;

  // Gateway mode: the post socket may carry a POST; frames waiting for the next POST; the
  // hello request went out. The session's own state joins these with the gateway itself.
  bool post_ready_ = false;
  TNetBuffer outgoing_queue_;
  bool hello_sent_ = false;
};
