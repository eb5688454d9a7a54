#include "icq/net/icq_net.h"

#include "icq/lang/error_texts.h"
#include "icq/net/http_socket.h"
#include "icq/net/https_socket.h"
#include "icq/net/socks4_socket.h"
#include "icq/net/socks5_socket.h"

TICQNet::TICQNet(platform::TMainLoop* loop) : loop_(loop) {}

TICQNet::~TICQNet() {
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
  FreeSocket(monitor_socket_);
  FreeSocket(post_socket_);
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
  if (ProxyType == P_NONE) {
    socket->Ready = true;
    socket->Host = ICQServer;
    socket->Port = ICQPort;
  } else {
    socket->DestHost = ICQServer;
    socket->DestPort = ICQPort;
    socket->Host = ProxyHost;
    socket->Port = ProxyPort;
    socket->Ready = false;
  }
  socket->AuthUser = ProxyUserID;
  socket->AuthPassword = ProxyPass;
  socket->UseAuth = ProxyAuth;
  socket->RemoteResolve = ProxyResolve;
  socket->Language = ErrorLanguage;
  InstallHandlers(socket, true);
  monitor_socket_ = socket;
  // A socket that cannot even be created reports at once, inside Open; its handlers may
  // already have released it.
  socket->Open();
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
  if (monitor) {
    socket->OnThreadException = [this](void* sender, const std::string& text) {
      HandleThreadException(sender, text);
    };
  } else {
    socket->_OnDataSent = [](void*) {};
  }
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
    OnPktParse(this, ICQServer, ICQPort, static_cast<const uint8_t*>(Data), Length, false);
    if (monitor_socket_ == nullptr) return;  // the trace handler closed the connection
  }
  monitor_socket_->SendData(Data, Length);
}

void TICQNet::HandleConnect(void* Sender) {
  // Outside the gateway mode the owner waits for the server's first frame instead.
  (void)Sender;
}

void TICQNet::HandleError(void* Sender, TErrorType ErrorType, const std::string& ErrorMsg) {
  const std::string text = ErrorMsg;  // the socket's own field; keep it past any release
  FreeSocket(OtherSocket(Sender));
  if (OnError) OnError(this, ErrorType, text);
  if (OnConnectError) OnConnectError(this);
}

void TICQNet::HandleConnectError(void* Sender) {
  ConnectFailure = static_cast<TEventSocket*>(Sender)->ConnectFailure;
  FreeSocket(OtherSocket(Sender));
  if (OnConnectError) OnConnectError(this);
}

void TICQNet::HandleDisconnect(void* Sender) {
  FreeSocket(OtherSocket(Sender));
  if (OnDisconnect) OnDisconnect(this);
}

void TICQNet::HandleReceive(void* Sender, const uint8_t* Buffer, uint32_t BufLen) {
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

// HTTP gateway mode. The gateway session itself (hello, monitor and data requests) is not
// part of this build yet: a connection in this mode is refused as a failed gateway start,
// so the owner hears of it at once instead of waiting for a time-out.

void TICQNet::GatewayConnect() {
  {
    std::lock_guard<TNetBuffer> lock(outgoing_queue_);
    outgoing_queue_.Clear();
  }
  if (OnError) OnError(this, ERR_PROXY, GetErrorText(ErrorLanguage, TErrorText::kGatewayFailed));
  if (OnConnectError) OnConnectError(this);
}

void TICQNet::GatewaySendPacket(const void* Data, uint32_t Length) {
  // No gateway session: like a connection without a socket, the frame is dropped.
  (void)Data;
  (void)Length;
}
