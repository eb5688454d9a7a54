#include "icq/net/icq_net.h"

#include <algorithm>

#include "icq/lang/error_texts.h"
#include "icq/net/http_socket.h"
#include "icq/net/https_socket.h"
#include "icq/net/socks4_socket.h"
#include "icq/net/socks5_socket.h"
#include "platform/clock.h"
#include "platform/socket.h"

TICQNet::TICQNet(platform::TMainLoop* loop) : loop_(loop) {}

TICQNet::~TICQNet() {
  StopPollWait();
  FreeSocket(monitor_socket_);
  FreeSocket(post_socket_);
}

void TICQNet::FreeSocket(TEventSocket*& socket) {
  if (socket == nullptr) return;
  TEventSocket* released = socket;
  socket = nullptr;
  released->Discard();
}

void TICQNet::CloseSockets() {
  Stream.Released();
  ++session_epoch_;
  StopPollWait();
  FreeSocket(monitor_socket_);
  FreeSocket(post_socket_);
}

std::string TICQNet::LocalAddress() const {
  const int handle = monitor_socket_ != nullptr ? monitor_socket_->SocketHandle() : -1;
  const uint32_t address = handle >= 0 ? platform::LocalIPv4(handle) : 0;
  return address != 0 ? platform::IPv4ToText(address) : std::string();
}

void TICQNet::Disconnect() {
  CloseSockets();
  if (OnDisconnect) OnDisconnect(this);
}

TEventSocket* TICQNet::NewSocket(TProxyType type) {
  switch (type) {
    case P_NONE:
      return new TEventSocket(loop_);
    case P_SOCKS4:
      return new TSOCKS4Socket(loop_);
    case P_SOCKS5:
      return new TSOCKS5Socket(loop_);
    case P_HTTPS:
      return new THTTPSSocket(loop_);
    case P_HTTP:
      return new THTTPSocket(loop_);
  }
  return nullptr;
}

void TICQNet::Connect() {
  ConnectFailure.clear();
  Stream.Restart();
  CloseSockets();
  hello_sent_ = false;
  post_ready_ = false;
  if (GatewayMode()) {
    GatewayConnect();
    return;
  }

  TEventSocket* socket = NewSocket(ProxyType);
  if (socket == nullptr) return;
  ApplySettings(socket, ICQServer, ICQPort, true);
  monitor_socket_ = socket;
  // A socket that cannot even be created reports at once, inside Open; its handlers may
  // already have released it.
  socket->Open();
}

void TICQNet::ApplySettings(TEventSocket* socket, const std::string& dest_host, uint16_t dest_port,
                            bool monitor) {
  if (ProxyType == P_NONE) {
    socket->Ready = true;
    socket->Host = dest_host;
    socket->Port = dest_port;
  } else {
    socket->DestHost = dest_host;
    socket->DestPort = dest_port;
    socket->Host = ProxyHost;
    socket->Port = ProxyPort;
    socket->Ready = false;
  }
  socket->AuthUser = ProxyUserID;
  socket->AuthPassword = ProxyPass;
  socket->UseAuth = ProxyAuth;
  socket->RemoteResolve = ProxyResolve;
  socket->Language = ErrorLanguage;
  socket->SendQueueLimit = SendQueueLimit;
  InstallHandlers(socket, monitor);
}

void TICQNet::InstallHandlers(TEventSocket* socket, bool monitor) {
  socket->_OnConnect = [this](void* sender) { HandleConnect(sender); };
  socket->_OnError = [this](void* sender, TErrorType type, const std::string& text) {
    HandleError(sender, type, text);
  };
  socket->_OnConnectError = [this](void* sender) { HandleConnectError(sender); };
  socket->_OnDisconnect = [this](void* sender) { HandleDisconnect(sender); };
  socket->_OnReceive = [this](void* sender, const uint8_t* buffer, uint32_t len) {
    HandleReceive(sender, buffer, len);
  };
  // Both gateway sockets hear of a failed thread: a post socket whose thread ended unheard
  // would leave the session waiting for a POST that never comes.
  socket->OnThreadException = [this](void* sender, const std::string& text) {
    HandleThreadException(sender, text);
  };
  if (!monitor) socket->_OnDataSent = [](void*) {};
}

TEventSocket*& TICQNet::OtherSocket(void* sender) {
  return sender == static_cast<void*>(monitor_socket_) ? post_socket_ : monitor_socket_;
}

void TICQNet::SendPacket(const void* Data, uint32_t Length) {
  if (GatewayMode()) {
    GatewaySendPacket(Data, Length);
    return;
  }
  if (monitor_socket_ == nullptr) return;
  if (OnPktParse) {
    const uint64_t epoch = session_epoch_;
    OnPktParse(this, ICQServer, ICQPort, static_cast<const uint8_t*>(Data), Length, false);
    // The trace handler closed the connection, or closed it and opened the next one.
    if (epoch != session_epoch_ || monitor_socket_ == nullptr) return;
  }
  monitor_socket_->SendData(Data, Length);
}

uint64_t TICQNet::SendMark() const {
  if (GatewayMode() || monitor_socket_ == nullptr) return 0;
  return monitor_socket_->SendMark();
}

bool TICQNet::SentBy(uint64_t Mark, uint64_t& AtMs) const {
  if (GatewayMode() || monitor_socket_ == nullptr) return true;
  return monitor_socket_->WrittenBy(Mark, AtMs);
}

void TICQNet::HandleConnect(void* Sender) {
  // Outside the gateway mode the owner waits for the server's first frame instead.
  if (GatewayMode()) HandleGatewayConnect(Sender);
}

void TICQNet::HandleError(void* Sender, TErrorType ErrorType, const std::string& ErrorMsg) {
  const std::string text = ErrorMsg;  // the socket's own field; keep it past any release
  if (ErrorType == ERR_WARNING) {
    // A full send queue: the connection goes on, the refused frame is lost.
    if (OnError) OnError(this, ErrorType, text);
    return;
  }
  FreeSocket(OtherSocket(Sender));
  if (OnError) OnError(this, ErrorType, text);
  if (OnConnectError) OnConnectError(this);
}

void TICQNet::HandleConnectError(void* Sender) {
  const auto* socket = static_cast<TEventSocket*>(Sender);
  ConnectFailure = socket->ConnectFailure;
  // The owner hears why before it hears that the connect failed: the socket's text, with the
  // system's reason when that says more.
  std::string text = socket->ErrorMsg;
  const TErrorType type = socket->ErrorType;
  if (text.empty()) text = GetErrorText(ErrorLanguage, TErrorText::ConnectFailed);
  if (!ConnectFailure.empty() && ConnectFailure != text) text += " (" + ConnectFailure + ")";
  FreeSocket(OtherSocket(Sender));
  const uint64_t epoch = session_epoch_;
  if (OnError) OnError(this, type, text);
  if (epoch == session_epoch_ && OnConnectError) OnConnectError(this);
}

void TICQNet::HandleDisconnect(void* Sender) {
  // A gateway socket is released as soon as its response has come: one that closes first is
  // a request the proxy or the gateway dropped, which ends the gateway session.
  if (GatewayMode()) {
    FailGateway();
    return;
  }
  FreeSocket(OtherSocket(Sender));
  if (OnDisconnect) OnDisconnect(this);
}

void TICQNet::HandleReceive(void* Sender, const uint8_t* Buffer, uint32_t BufLen) {
  if (GatewayMode()) {
    if (Sender == static_cast<void*>(post_socket_)) {
      // A POST's answer only says the request is done; its body carries nothing for us.
      post_ready_ = false;
      ReconnectPoster();
    } else if (Sender == static_cast<void*>(monitor_socket_)) {
      const uint64_t epoch = session_epoch_;
      const bool quick_empty =
          BufLen == 0 && platform::TickCountMs() - monitor_sent_ms_ < kPollFloorMs;
      HandleGatewayBody(Buffer, BufLen);
      if (epoch != session_epoch_) return;
      if (quick_empty) {
        SpaceOutPoll();
      } else {
        poll_wait_ms_ = 0;
        ReconnectMonitor();
      }
    }
    return;
  }
  // Only the monitor socket exists outside the gateway mode.
  if (Sender != static_cast<void*>(monitor_socket_)) return;
  HandleFlapStream(Buffer, BufLen);
}

void TICQNet::HandleThreadException(void* Sender, const std::string& Text) {
  // The socket delivers this on the main loop's thread, like its other events.
  const std::string text = Text;
  FreeSocket(OtherSocket(Sender));
  if (OnICQSocketThreadException) OnICQSocketThreadException(this, text);
  if (OnDisconnect) OnDisconnect(this);
}

// HTTP gateway mode. The monitor socket fetches the hello, then long-polls for the server's
// frames; the post socket carries the queued frames in data POSTs. Each socket carries one
// request and is replaced when its response has come.

TGatewayCredentials TICQNet::GatewayCredentials() const {
  return TGatewayCredentials{ProxyUserID, ProxyPass, ProxyAuth};
}

TEventSocket* TICQNet::NewGatewaySocket(bool monitor, const std::string& dest_host,
                                        uint16_t dest_port) {
  TEventSocket* socket = new THTTPSocket(loop_);
  ApplySettings(socket, dest_host, dest_port, monitor);
  return socket;
}

void TICQNet::GatewayConnect() {
  {
    std::lock_guard<TNetBuffer> lock(outgoing_queue_);
    outgoing_queue_.Clear();
  }
  session_id_.clear();
  gateway_host_.clear();
  gateway_port_ = 0;
  post_sequence_ = 0;
  login_pending_ = false;
  poll_wait_ms_ = 0;
  poll_wait_reported_ = false;
  monitor_socket_ = NewGatewaySocket(true, ICQServerViaHTTP, ICQPortViaHTTP);
  // A socket that cannot be created reports inside Open, which may release it.
  monitor_socket_->Open();
}

void TICQNet::ReconnectMonitor() {
  FreeSocket(monitor_socket_);
  monitor_socket_ = NewGatewaySocket(true, gateway_host_, gateway_port_);
  monitor_socket_->Open();
}

void TICQNet::SpaceOutPoll() {
  poll_wait_ms_ = poll_wait_ms_ == 0 ? kPollFloorMs : std::min(poll_wait_ms_ * 2, kPollWaitCapMs);
  StopPollWait();
  const uint64_t epoch = session_epoch_;
  poll_timer_ = loop_->AddTimer(poll_wait_ms_, [this, epoch] {
    StopPollWait();
    if (epoch == session_epoch_) ReconnectMonitor();
  });
  if (poll_wait_reported_) return;
  poll_wait_reported_ = true;
  if (OnError) {
    OnError(this, ERR_WARNING,
            "The gateway answers the poll at once with nothing: polls are spaced out, up to " +
                std::to_string(kPollWaitCapMs / 1000) + " s apart");
  }
}

void TICQNet::StopPollWait() {
  if (poll_timer_ != 0) loop_->RemoveTimer(poll_timer_);
  poll_timer_ = 0;
}

void TICQNet::ReconnectPoster() {
  FreeSocket(post_socket_);
  post_socket_ = NewGatewaySocket(false, gateway_host_, gateway_port_);
  post_socket_->Open();
}

void TICQNet::HandleGatewayConnect(void* Sender) {
  if (Sender == static_cast<void*>(post_socket_)) {
    post_ready_ = true;
    FlushGateway();
    return;
  }
  if (Sender != static_cast<void*>(monitor_socket_)) return;
  if (!hello_sent_) {
    hello_sent_ = true;
    SendGatewayRequest(monitor_socket_,
                       MakeGatewayHelloRequest(ICQGatewayHost, GatewayCredentials()), {});
  } else {
    monitor_sent_ms_ = platform::TickCountMs();
    SendGatewayRequest(monitor_socket_,
                       MakeGatewayMonitorRequest(GatewayAuthority(gateway_host_, gateway_port_),
                                                 session_id_, GatewayCredentials()),
                       {});
  }
}

void TICQNet::SendGatewayRequest(TEventSocket* socket, const std::string& header,
                                 const std::string& body) {
  // One queued chunk per request: header and body leave in as few sends as they fit.
  socket->SendText(body.empty() ? header : header + body);
  if (OnGatewayRequest) OnGatewayRequest(this, MaskProxyCredentials(header));
}

void TICQNet::HandleGatewayBody(const uint8_t* Data, size_t Count) {
  const TGatewayBody body = SplitGatewayBody(Data, Count);
  const uint64_t epoch = session_epoch_;
  for (const TGatewayRecord& packet : body.Records) {
    HandleGatewayPacket(packet);
    if (epoch != session_epoch_) return;
  }
  if (!body.Fault.empty() && OnError) {
    OnError(this, ERR_WARNING, "Gateway response not read to its end: " + body.Fault);
    if (epoch != session_epoch_) return;
  }
  // Without a session every further request would be refused: the start failed.
  if (session_id_.empty()) FailGateway();
}

void TICQNet::HandleGatewayPacket(const TGatewayRecord& Packet) {
  switch (Packet.Type) {
    case GW_HELLO:
      post_sequence_ = 0;
      session_id_ = Packet.SessionId;
      gateway_host_ = Packet.Host;
      gateway_port_ = Packet.Port;
      login_pending_ = true;
      ReconnectPoster();
      break;
    case GW_DATA:
      HandleFlapStream(Packet.Flap, Packet.FlapLen);
      break;
    case GW_CLOSE:
      FailGateway();
      break;
    default:
      break;  // nothing the client acts on
  }
}

void TICQNet::FailGateway() {
  CloseSockets();
  const uint64_t epoch = session_epoch_;
  if (OnError) OnError(this, ERR_PROXY, GetErrorText(ErrorLanguage, TErrorText::GatewayFailed));
  if (epoch == session_epoch_ && OnConnectError) OnConnectError(this);
}

void TICQNet::GatewaySendPacket(const void* Data, uint32_t Length) {
  // No session: like a connection without a socket, the frame is dropped.
  if (monitor_socket_ == nullptr && post_socket_ == nullptr) return;
  if (OnPktParse) {
    const uint64_t epoch = session_epoch_;
    OnPktParse(this, ICQServer, ICQPort, static_cast<const uint8_t*>(Data), Length, false);
    if (epoch != session_epoch_) return;  // the trace handler closed the connection
  }
  {
    std::lock_guard<TNetBuffer> lock(outgoing_queue_);
    outgoing_queue_.AddChunk(Data, Length);
  }
  FlushGateway();
}

void TICQNet::FlushGateway() {
  // Queued frames wait for the next connect of the post socket. A socket carries one request:
  // once a POST is written, the next waits for the socket that replaces this one.
  if (!post_ready_ || post_socket_ == nullptr) return;
  const std::string gateway = GatewayAuthority(gateway_host_, gateway_port_);
  if (login_pending_) {
    const std::string payload = MakeGatewayLoginPayload(ICQServer, ICQPort);
    const std::string body =
        MakeGatewayHeader(GW_CONNECT, static_cast<uint32_t>(payload.size())) + payload;
    ++post_sequence_;
    login_pending_ = false;
    post_ready_ = false;
    {
      // Frames queued before the gateway knows the server have nowhere to go.
      std::lock_guard<TNetBuffer> lock(outgoing_queue_);
      outgoing_queue_.Clear();
    }
    SendGatewayRequest(
        post_socket_,
        MakeGatewayDataRequest(gateway, session_id_, post_sequence_,
                               static_cast<uint32_t>(body.size()), GatewayCredentials()),
        body);
    return;
  }
  std::string frames;
  {
    std::lock_guard<TNetBuffer> lock(outgoing_queue_);
    if (outgoing_queue_.Empty()) return;
    outgoing_queue_.TakeAll(frames);
  }
  const std::string body = MakeGatewayDataBody(frames);
  ++post_sequence_;
  post_ready_ = false;
  SendGatewayRequest(
      post_socket_,
      MakeGatewayDataRequest(gateway, session_id_, post_sequence_,
                             static_cast<uint32_t>(body.size()), GatewayCredentials()),
      body);
}
