#include "icq/net/srv_socket.h"

#include <utility>

#include "platform/socket.h"

TSrvSocket::TSrvSocket(platform::TMainLoop* loop) : loop_(loop) {}

TSrvSocket::~TSrvSocket() {
  StopServer();
}

bool TSrvSocket::StartServer(uint16_t Port) {
  StopServer();
  this->Port = Port;
  server_ = std::make_unique<TServerSocket>(loop_);
  server_->Port = Port;
  server_->BindAddress = BindAddress;
  server_->Backlog = Backlog;
  server_->OnAccept = [this](void*, int Handle) { ClientAccepted(Handle); };
  // A failing Start reports before it returns: keep the report until this object is done.
  std::string start_error;
  server_->OnServerError = [&start_error](void*, TErrorType, const std::string& ErrorMsg) {
    start_error = ErrorMsg;
  };
  active_ = server_->Start();
  if (!active_) {
    // The failed server is finished; it goes when the report has been made.
    std::unique_ptr<TServerSocket> failed = std::move(server_);
    TOnError handler = OnError;  // a copy: the handler may destroy us
    if (handler) handler(failed.get(), ERR_SOCKET, start_error);
    return false;
  }
  server_->OnServerError = [this](void* Sender, TErrorType ErrorType,
                                  const std::string& ErrorMsg) {
    ServerFailed(Sender, ErrorType, ErrorMsg);
  };
  return true;
}

bool TSrvSocket::StopServer() {
  active_ = false;
  server_.reset();
  return true;
}

void TSrvSocket::ClientAccepted(int Handle) {
  TOnClientConnected handler = OnClientConnected;  // a copy: the handler may destroy us
  if (!handler) {
    platform::CloseSocket(Handle);  // nobody would ever read it: do not hold the peer
    return;
  }
  auto socket = std::make_unique<TMySocket>(loop_);
  socket->SetClientSocket(Handle);
  handler(this, std::move(socket));
}

void TSrvSocket::ServerFailed(void* Sender, TErrorType ErrorType, const std::string& ErrorMsg) {
  active_ = false;
  TOnError handler = OnError;  // a copy: the handler may destroy us
  if (handler) handler(Sender, ErrorType, ErrorMsg);
}
