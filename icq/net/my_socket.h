// TMySocket: one peer connection, either accepted (ClientSocket written with the accepted
// handle) or opened to Host:Port, never through a proxy. It relays the events of its own
// TEventSocket with itself as Sender, on the loop's thread. Use it from the loop's thread.
// Destroying it is safe anywhere there, also inside one of its own events: the inner socket
// is discarded and frees itself when its thread ends, so no thread waits for itself.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "icq/net/event_socket.h"
#include "icq/works/icq_types.h"
#include "platform/main_loop.h"

// Received bytes; Socket is the receiving TMySocket's ClientSocket. Buffer is valid only
// while the event runs.
using TOnRecv =
    std::function<void(void* Sender, int Socket, const uint8_t* Buffer, uint32_t BufLen)>;

class TMySocket {
 public:
  // Events go to `loop` (the process's default loop when null).
  explicit TMySocket(platform::TMainLoop* loop = nullptr);
  // Closes the connection; no event follows. Safe inside the socket's own events.
  ~TMySocket();
  TMySocket(const TMySocket&) = delete;
  TMySocket& operator=(const TMySocket&) = delete;

  // The peer for OpenConnection: dotted address (or host name) and port.
  std::string Host;
  uint16_t Port = 0;

  TNotifyEvent OnConnectError;  // OpenConnection found no peer
  TNotifyEvent OnDisconnect;    // the peer closed or reset the connection
  TOnPktParseAdv OnPktParseA;   // kept for owners that trace; the socket never raises it
  // Receiving or sending failed (ERR_SOCKET), or a handler of this socket threw and so ended
  // its thread (ERR_INTERNAL, the exception's text); the connection is closed either way.
  TOnError OnError;
  TOnRecv OnReceiveProc;
  TNotifyEvent OnConnectProc;   // connected; for an accepted handle once its thread runs
  TNotifyEvent OnDataSent;      // everything queued has gone out

  // The accepted handle, or the handle of the connection OpenConnection made (-1 when none).
  int ClientSocket() const;
  // Takes over an accepted connection: its thread starts and raises OnConnectProc before any
  // OnReceiveProc. A socket that already has a connection closes the handle it is given
  // instead; a negative handle is ignored.
  void SetClientSocket(int Value);
  // True while the connection is up: from OnConnectProc until it is closed or lost.
  bool Connected() const;
  // Connects to Host:Port; does nothing while Connected or while a connect is under way.
  void OpenConnection();
  // Closes the connection; no event follows.
  void CloseConnection();
  // Queues the bytes for the socket's thread (at most 65535 per call); nothing is sent
  // unless a connection is or gets up.
  void SendData(const void* Buffer, uint32_t Len);

  // The inner socket, for what the wrapper does not relay (its Language, its handle).
  TEventSocket& Socket() { return *socket_; }

 private:
  // A fresh inner socket with its events wired to the relays.
  void MakeSocket();

  platform::TMainLoop* loop_;
  TSocketPtr<TEventSocket> socket_;
  int accepted_handle_ = -1;
  bool used_ = false;  // the inner socket has had its connection (it serves only one)
};
