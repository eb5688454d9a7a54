// TSrvSocket: the listening side of direct connections. It owns one TServerSocket at a time
// and turns every accepted connection into a TMySocket handed to OnClientConnected. Use it
// from the loop's thread; it may be stopped or destroyed anywhere there, also inside its own
// events.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "icq/net/my_socket.h"
#include "icq/net/tcp_server.h"
#include "icq/works/icq_types.h"
#include "platform/main_loop.h"

// A new connection. The handler owns Socket; one it lets go closes the connection. Socket's
// thread raises OnConnectProc only after the handler has returned, so the handler sets the
// socket's events first.
using TOnClientConnected = std::function<void(void* Sender, std::unique_ptr<TMySocket> Socket)>;

class TSrvSocket {
 public:
  // Events, and those of the accepted sockets, go to `loop` (the default loop when null).
  explicit TSrvSocket(platform::TMainLoop* loop = nullptr);
  // Stops listening.
  ~TSrvSocket();
  TSrvSocket(const TSrvSocket&) = delete;
  TSrvSocket& operator=(const TSrvSocket&) = delete;

  // Dotted IPv4 address to listen on; empty listens on every interface. Read by StartServer.
  std::string BindAddress;
  // How many connections may wait to be accepted while the loop is busy (see TTCPServer);
  // read by StartServer. A burst of peers larger than this waits for their retries.
  int Backlog = 5;
  // The port of the last StartServer (what was asked for; 0 lets the system choose, see
  // ListeningPort).
  uint16_t Port = 0;

  TOnClientConnected OnClientConnected;
  // Listening failed (error texts 14, 22 or 23 from StartServer, 21 when accepting fails
  // later); Sender is the server object, the error type ERR_SOCKET. Active is false by then.
  TOnError OnError;

  // Listens on Port on a new server (a running one is stopped first); Active tells whether
  // it worked, and is returned.
  bool StartServer(uint16_t Port);
  // Stops listening, without any event; Active becomes false. Always true.
  bool StopServer();
  bool Active() const { return active_; }
  // The listening handle, -1 when not listening.
  int SocketHandle() const { return server_ ? server_->SocketHandle() : -1; }
  // The port listened on (the system's choice when Port was 0); 0 when not Active.
  uint16_t ListeningPort() const { return server_ ? server_->ListeningPort() : 0; }

 private:
  void ClientAccepted(int Handle);
  void ServerFailed(void* Sender, TErrorType ErrorType, const std::string& ErrorMsg);

  platform::TMainLoop* loop_;
  std::unique_ptr<TServerSocket> server_;
  bool active_ = false;
};
