// TMemoryConnection: a server connection that lives in memory, for tests and fuzz targets of
// the client and of programs built on it. It records every connect and every frame the owner
// sends; received bytes are given to Feed and go through the same FLAP reassembly as bytes from
// a socket; the ends a real connection can meet (the peer closing, a failed connect, a socket
// error, a socket thread ending) are raised on request with the events a real one raises.
// Main thread only, like every connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "icq/net/server_connection.h"

class TMemoryConnection : public TServerConnection {
 public:
  // One request of the owner, as OnCall reports it (CloseSockets only when called on its
  // own, not as a step of Connect or Disconnect).
  enum class TCallKind { Connect, Send, Disconnect, CloseSockets };
  struct TCall {
    TCallKind Kind;
    // Connect: "ICQServer:ICQPort" at the time of the call.
    std::string Address;
    // Send: the whole frame, and whether it went out (a connection that is not open drops
    // it, as a real one does).
    std::vector<uint8_t> Frame;
    bool Delivered = false;
  };

  // Every connect, as "host:port", and every frame that went out, in order.
  std::vector<std::string> Connects;
  std::vector<std::vector<uint8_t>> Sent;
  // Sees each request as it happens, before its effects (OnPktParse of a sent frame, the
  // OnDisconnect of Disconnect).
  std::function<void(const TMemoryConnection& Connection, const TCall& Call)> OnCall;

  // Between a Connect and the end of that connection.
  bool IsOpen() const { return open_; }

  void Connect() override;
  void SendPacket(const void* Data, uint32_t Length) override;
  void Disconnect() override;
  void CloseSockets() override;

  // Bytes from the server, through the frame reassembly. A connection that is not open
  // receives nothing: the bytes are ignored and false is returned.
  bool Feed(const uint8_t* Data, size_t Count);
  bool Feed(const std::vector<uint8_t>& Bytes) { return Feed(Bytes.data(), Bytes.size()); }

  // The peer closed the connection: OnDisconnect.
  void PeerCloses();
  // The connection could not be made (refused): OnError with the connect-failed text in
  // ErrorLanguage, then OnConnectError.
  void ConnectFails();
  // The socket failed with a text (name resolution, receive, a proxy's status): OnError,
  // then OnConnectError.
  void SocketError(TErrorType ErrorType, const std::string& ErrorMsg);
  // An exception ended the socket's thread: OnICQSocketThreadException, then OnDisconnect.
  void ThreadException(const std::string& Text);

 private:
  void Report(TCall Call);
  // What Connect, Disconnect and CloseSockets share; reports nothing.
  void Release();

  bool open_ = false;
  uint64_t generation_ = 0;  // counts releases: a frame of an earlier connection is not sent
};
