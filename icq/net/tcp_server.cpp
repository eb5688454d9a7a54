#include "icq/net/tcp_server.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "icq/lang/error_texts.h"
#include "platform/socket.h"

// What the accept thread shares with its server. The thread keeps it alive, so a server
// destroyed inside its own event leaves the thread a place to find that out.
struct TTCPServer::TShared {
  platform::TWakeEvent wake;
  std::atomic<bool> terminated{false};
  std::mutex fd_mutex;
  int fd = -1;  // the listening descriptor; the accept thread closes it when it ends
  // Loop thread only: events of this server running now, and whether the server is gone.
  int notifying = 0;
  bool server_gone = false;
};

TTCPServer::TTCPServer(platform::TMainLoop* loop)
    : loop_(loop != nullptr ? loop : &platform::DefaultMainLoop()),
      shared_(std::make_shared<TShared>()) {}

TTCPServer::~TTCPServer() {
  Stop();
  if (thread_.Started() && shared_->notifying > 0) {
    // Destroyed inside its own event: the thread waits for that event to return, then
    // ends on its own without touching this object.
    shared_->server_gone = true;
    thread_.Detach();
  }
}

bool TTCPServer::Start() {
  if (stopped_) return false;
  if (thread_.Started()) return true;
  uint32_t address = 0;
  if (!BindAddress.empty()) {
    address = platform::ParseIPv4(BindAddress);
    if (address == platform::kNoAddress) return Fail(static_cast<int>(TErrorText::BindFailed));
  }
  int fd = platform::CreateTcpSocket();
  if (fd == platform::kNoSocket) return Fail(static_cast<int>(TErrorText::SocketCreateFailed));
  {
    std::lock_guard<std::mutex> lock(shared_->fd_mutex);
    shared_->fd = fd;
  }
  handle_ = fd;
  // A port whose last connections still linger in TIME_WAIT can be listened on again.
  platform::SetReuseAddress(fd);
  if (!platform::BindIPv4(fd, address, Port)) {
    return Fail(static_cast<int>(TErrorText::BindFailed));
  }
  // Non-blocking, so that a connection that goes away before it is taken cannot leave the
  // thread stuck in accept where Stop would not reach it.
  if (!platform::ListenSocket(fd, std::max(Backlog, 1)) || !platform::SetSocketNonBlocking(fd)) {
    return Fail(static_cast<int>(TErrorText::ListenFailed));
  }
  listening_port_ = platform::LocalPort(fd);
  platform::TMainLoop* loop = loop_;
  std::shared_ptr<TShared> shared = shared_;
  if (!thread_.Start([this, loop, shared] { AcceptLoop(this, loop, shared); }, "icq-listen")) {
    return Fail(static_cast<int>(TErrorText::ListenFailed));
  }
  return true;
}

bool TTCPServer::Fail(int code) {
  ErrorMsg = GetErrorText(Language, code);
  DoError();
  return false;
}

void TTCPServer::Stop() {
  stopped_ = true;
  shared_->terminated = true;
  shared_->wake.Signal();
  handle_ = -1;
  listening_port_ = 0;
  if (!thread_.Started()) {
    std::lock_guard<std::mutex> lock(shared_->fd_mutex);
    platform::CloseSocket(shared_->fd);
    shared_->fd = -1;
    return;
  }
  // Inside this server's own event the thread waits for us; it ends right afterwards.
  if (shared_->notifying > 0) return;
  loop_->CancelCalls(this);  // an accepted handle waiting for the loop is closed instead
  thread_.Join();
  loop_->ForgetOwner(this);
}

void TTCPServer::DoError() {
  Stop();
  TOnError handler = OnServerError;  // a copy: the handler may destroy the server
  if (handler) handler(this, ERR_SOCKET, ErrorMsg);
}

void TTCPServer::Accepted(int Handle) {
  accepted_handle_ = Handle;
  TOnAccept handler = OnAccept;  // a copy: the handler may destroy the server
  if (handler) {
    handler(this, Handle);
  } else {
    platform::CloseSocket(Handle);  // nobody takes it: do not hold the peer's connection
  }
}

bool TTCPServer::Notify(platform::TMainLoop* loop, TTCPServer* server, TShared& shared,
                        const std::function<void()>& notify) {
  try {
    return loop->Synchronize(
        [&shared, &notify] {
          if (shared.server_gone || shared.terminated) return;
          ++shared.notifying;
          try {
            notify();
          } catch (...) {
            --shared.notifying;
            throw;
          }
          --shared.notifying;
        },
        server);
  } catch (...) {
    return true;  // the owner's handler failed after it had the call
  }
}

void TTCPServer::AcceptLoop(TTCPServer* server, platform::TMainLoop* loop,
                            std::shared_ptr<TShared> shared) {
  int fd;
  {
    std::lock_guard<std::mutex> lock(shared->fd_mutex);
    fd = shared->fd;  // stays open until this thread closes it below
  }
  while (!shared->terminated) {
    platform::TWaitResult wait = platform::WaitReadable(fd, shared->wake.fd(), -1);
    if (wait.woken) shared->wake.Drain();
    if (shared->terminated) break;
    if (!wait.readable) continue;
    bool failed = false;
    int client = platform::AcceptWaiting(fd, &failed);
    if (client != platform::kNoSocket) {
      bool taken = false;
      Notify(loop, server, *shared, [server, client, &taken] {
        taken = true;
        server->Accepted(client);
      });
      if (!taken) platform::CloseSocket(client);
      continue;
    }
    if (!failed) continue;
    Notify(loop, server, *shared, [server] {
      server->ErrorMsg = GetErrorText(server->Language, TErrorText::AcceptFailed);
      server->DoError();
    });
    break;
  }
  std::lock_guard<std::mutex> lock(shared->fd_mutex);
  platform::CloseSocket(shared->fd);
  shared->fd = -1;
}

void TServerSocket::DoAccepted() {
  TOnAccept handler = OnAccepted;
  if (!handler) return;
  int handle = AcceptedHandle();
  Loop().Synchronize([this, &handler, handle] { handler(this, handle); }, this);
}
