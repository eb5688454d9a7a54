// A listening TCP socket with an accept thread. The thread blocks until a connection comes
// or Stop wakes it, and hands each accepted handle to the main loop as a synchronized call
// (OnAccept), so the owner's events run on the loop's thread. Use it from the loop's thread;
// it may be stopped or destroyed anywhere there, also inside its own events. A server
// listens once: after Stop, or a failed Start, the owner makes a new one to listen again.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "icq/lang/lang_type.h"
#include "icq/works/icq_types.h"
#include "platform/main_loop.h"
#include "platform/thread.h"

// An accepted connection. The handler owns `Handle` from then on; with no handler the
// connection is closed.
using TOnAccept = std::function<void(void* Sender, int Handle)>;

class TTCPServer {
 public:
  // Events go to `loop` (the process's default loop when null).
  explicit TTCPServer(platform::TMainLoop* loop = nullptr);
  // Stop.
  virtual ~TTCPServer();
  TTCPServer(const TTCPServer&) = delete;
  TTCPServer& operator=(const TTCPServer&) = delete;

  // Settings, written before Start.
  uint16_t Port = 0;
  // Dotted IPv4 address to listen on; empty listens on every interface (0.0.0.0).
  std::string BindAddress;
  // Connections the system keeps waiting while the loop is busy with earlier ones; beyond
  // that a connecting peer is held off (it retries after a second or more). Values below 1
  // count as 1.
  int Backlog = 5;
  TICQLangType Language = LANG_EN;
  // Raised with ERR_SOCKET and ErrorMsg when Start fails (on the calling thread, before
  // Start returns) or accepting fails; the server is stopped by then.
  TOnError OnServerError;
  TOnAccept OnAccept;

  // The last error's text.
  std::string ErrorMsg;

  // Creates, binds and listens, then starts the accept thread. False, with OnServerError
  // already raised, when the socket cannot be made (error text 14), bound (22), or set
  // listening (23); the server is stopped then. True at once when already listening, false
  // once stopped.
  bool Start();
  // Ends listening: the accept thread is woken and has ended when Stop returns (when called
  // inside this server's own event, right after that event), and the port is free again.
  // No event follows. A second Stop does nothing.
  void Stop();

  // The listening handle, -1 before Start and after Stop.
  int SocketHandle() const { return handle_.load(); }
  // The handle of the last accepted connection (set before OnAccept).
  int AcceptedHandle() const { return accepted_handle_; }
  // The port actually listened on (Port, or the one the system chose for Port 0); 0 when
  // not listening.
  uint16_t ListeningPort() const { return listening_port_; }
  bool Listening() const { return handle_.load() != -1; }

 protected:
  // Stop, then OnServerError(this, ERR_SOCKET, ErrorMsg).
  virtual void DoError();
  platform::TMainLoop& Loop() { return *loop_; }

 private:
  struct TShared;

  bool Fail(int code);
  // The accept thread. It touches the server only inside the calls it hands to the loop.
  static void AcceptLoop(TTCPServer* server, platform::TMainLoop* loop,
                         std::shared_ptr<TShared> shared);
  // Runs `notify` on the loop's thread for the accept thread; false when it was cancelled.
  // Once the server is stopped or gone the call does nothing.
  static bool Notify(platform::TMainLoop* loop, TTCPServer* server, TShared& shared,
                     const std::function<void()>& notify);
  void Accepted(int Handle);

  platform::TMainLoop* loop_;
  platform::TThread thread_;
  std::shared_ptr<TShared> shared_;
  std::atomic<int> handle_{-1};
  int accepted_handle_ = -1;
  uint16_t listening_port_ = 0;
  bool stopped_ = false;
};

// A server with a second accept event of its own, raised by DoAccepted.
class TServerSocket : public TTCPServer {
 public:
  using TTCPServer::TTCPServer;

  TOnAccept OnAccepted;

 protected:
  // When OnAccepted is assigned: OnAccepted(this, AcceptedHandle) on the loop's thread.
  virtual void DoAccepted();
};
