// One connection to an OSCAR server, straight over TCP or through a SOCKS4, SOCKS5 or HTTPS
// CONNECT proxy. It cuts the received byte stream into FLAP frames for its owner
// (OnHandlePkt) and queues whole built frames on its socket (SendPacket). It owns its sockets
// and releases them with Discard, so no event of a released socket reaches it. Every
// operation and every event runs on the main loop's thread; nothing here locks except the
// gateway's outgoing queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "icq/lang/lang_type.h"
#include "icq/net/event_socket.h"
#include "icq/net/net_buffer.h"
#include "icq/works/icq_types.h"
#include "icq/works/packet_buffer.h"
#include "platform/main_loop.h"

// A received frame: its header (sequence and length in host order) and its Flap.Length data
// bytes, valid only while the event runs.
using TOnHandlePkt = std::function<void(void* Sender, const TFlapHdr& Flap, const uint8_t* Buffer)>;

class TICQNet {
 public:
  static constexpr uint16_t kFlapHeaderSize = 6;
  // The largest data part of a frame the connection accepts.
  static constexpr uint16_t kMaxFlapData = 8192;

  // Sockets send their notifications to `loop` (the process's default loop when null).
  explicit TICQNet(platform::TMainLoop* loop = nullptr);
  // Releases both sockets without raising any event.
  ~TICQNet();
  TICQNet(const TICQNet&) = delete;
  TICQNet& operator=(const TICQNet&) = delete;

  // Settings, copied in by the client before Connect.
  std::string ICQServer;
  std::string ICQServerViaHTTP;
  uint16_t ICQPortViaHTTP = 0;
  uint16_t ICQPort = 0;
  TProxyType ProxyType = P_NONE;
  std::string ProxyHost;
  uint16_t ProxyPort = 0;
  std::string ProxyUserID;
  std::string ProxyPass;
  bool ProxyAuth = false;
  bool ProxyResolve = false;
  // Language of every error text of this connection and of the sockets it creates.
  TICQLangType ErrorLanguage = LANG_EN;

  // Events; Sender is this connection. An unassigned event is skipped.
  TOnHandlePkt OnHandlePkt;
  // Every whole frame received (Incoming true, just before OnHandlePkt) and every frame given
  // to SendPacket while it has somewhere to go (Incoming false), header included. Host and
  // Port are ICQServer and ICQPort.
  TOnPktParseAdv OnPktParse;
  // Socket errors (ERR_SOCKET, followed by OnConnectError) and frame errors (ERR_PROTOCOL).
  TOnError OnError;
  TNotifyEvent OnConnectError;  // the connection failed or could not be made
  TNotifyEvent OnDisconnect;    // the peer closed, Disconnect, or a socket thread failed
  TOnSocketThreadException OnICQSocketThreadException;

  // Starts a new connection with the current settings; the previous one is released and the
  // frame reassembly starts afresh. An unknown ProxyType makes no connection and raises
  // nothing.
  void Connect();
  // Queues one whole frame on the socket; dropped without an event when there is no socket.
  void SendPacket(const void* Data, uint32_t Length);
  // CloseSockets, then OnDisconnect.
  void Disconnect();
  // Releases both sockets; raises nothing.
  void CloseSockets();

  // FLAP reassembly of one received chunk: each whole frame raises OnPktParse, then
  // OnHandlePkt. The state carries over between chunks until Connect. A frame announcing
  // more than kMaxFlapData bytes, or a whole frame whose marker is not 0x2A, raises OnError
  // with ERR_PROTOCOL, releases the sockets and drops the rest of the stream until the next
  // Connect. When a handler releases or restarts the connection, the rest of the chunk is
  // dropped. The socket's receive events land here; tests and fuzz targets call it directly.
  void HandleFlapStream(const uint8_t* Data, size_t Count);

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
  void ReportProtocolError(int code);

  // The HTTP gateway mode (ProxyType P_HTTP) branches off in Connect and SendPacket; once it
  // makes sockets of its own, HandleConnect and HandleReceive branch off too.
  bool GatewayMode() const { return ProxyType == P_HTTP; }
  void GatewayConnect();
  void GatewaySendPacket(const void* Data, uint32_t Length);

  platform::TMainLoop* loop_;

  // Reassembly: one whole frame at most, header included.
  uint8_t recv_buffer_[kFlapHeaderSize + kMaxFlapData];
  uint16_t recv_count_ = 0;
  TFlapHdr header_{};
  bool header_parsed_ = false;
  // Set by a frame error: the rest of the stream is not looked at until Connect.
  bool stream_failed_ = false;
  // Advances whenever the connection is released or restarted, so a reassembly loop can see
  // that a handler did so.
  uint64_t stream_epoch_ = 0;

  TEventSocket* monitor_socket_ = nullptr;
  TEventSocket* post_socket_ = nullptr;

  // Gateway mode: the post socket may carry a POST; frames waiting for the next POST; the
  // hello request went out. The session's own state joins these with the gateway itself.
  bool post_ready_ = false;
  TNetBuffer outgoing_queue_;
  bool hello_sent_ = false;
};
