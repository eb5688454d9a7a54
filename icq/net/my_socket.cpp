#include "icq/net/my_socket.h"

#include "platform/socket.h"

namespace {

// Raises `event` from a copy: the handler may destroy the socket that owns the original.
template <typename Event, typename... Args>
void Raise(const Event& event, Args&&... args) {
  Event handler = event;
  if (handler) handler(std::forward<Args>(args)...);
}

}  // namespace

TMySocket::TMySocket(platform::TMainLoop* loop) : loop_(loop) {
  MakeSocket();
}

TMySocket::~TMySocket() = default;

void TMySocket::MakeSocket() {
  socket_.reset(new TEventSocket(loop_));
  TEventSocket& s = *socket_;
  s._OnConnect = [this](void*) { Raise(OnConnectProc, this); };
  s._OnConnectError = [this](void*) { Raise(OnConnectError, this); };
  s._OnDisconnect = [this](void*) { Raise(OnDisconnect, this); };
  s._OnError = [this](void*, TErrorType type, const std::string& text) {
    Raise(OnError, this, type, text);
  };
  s._OnReceive = [this](void*, const uint8_t* buffer, uint32_t len) {
    Raise(OnReceiveProc, this, ClientSocket(), buffer, len);
  };
  s._OnDataSent = [this](void*) { Raise(OnDataSent, this); };
  // A handler's exception ends the socket's thread; the owner learns of it as an error, and
  // the socket no longer counts as connected.
  s.OnThreadException = [this](void*, const std::string& text) {
    socket_->Close();
    Raise(OnError, this, ERR_INTERNAL, text);
  };
}

int TMySocket::ClientSocket() const {
  return accepted_handle_ != -1 ? accepted_handle_ : socket_->SocketHandle();
}

void TMySocket::SetClientSocket(int Value) {
  if (Value < 0) return;
  if (socket_->Active()) {
    platform::CloseSocket(Value);  // one connection per socket: do not leak the second
    return;
  }
  if (used_) MakeSocket();
  used_ = true;
  accepted_handle_ = Value;
  socket_->Ready = true;
  socket_->Attach(Value);
}

bool TMySocket::Connected() const {
  return socket_->Connected() && socket_->Active();
}

void TMySocket::OpenConnection() {
  if (socket_->Active()) return;
  if (used_) MakeSocket();
  used_ = true;
  accepted_handle_ = -1;
  TEventSocket& s = *socket_;
  s.Host = Host;
  s.Port = Port;
  s.DestHost = Host;
  s.DestPort = Port;
  s.Ready = true;
  s.Open();
}

void TMySocket::CloseConnection() {
  if (socket_->Active()) socket_->Close();
}

void TMySocket::SendData(const void* Buffer, uint32_t Len) {
  socket_->SendData(Buffer, Len);
}
