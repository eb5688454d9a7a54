/*
 * Plays both ends of a connection without a socket: the owner's calls are reported through OnCall,
 * while received bytes and failures are raised by whoever drives the object. open_ decides whether
 * frames and fed bytes pass. Connect, Disconnect and CloseSockets end the earlier connection
 * through Release, which also advances generation_. The simulated failures clear open_ before
 * raising their events, so IsOpen is already false in the first handler.
 */
#include "icq/net/memory_connection.h"

#include <utility>

#include "icq/lang/error_texts.h"

void TMemoryConnection::Report(TCall Call) {
  if (OnCall) OnCall(*this, Call);
}

void TMemoryConnection::Connect() {
  Stream.Restart();
  Release();
  const std::string address = ICQServer + ":" + std::to_string(ICQPort);
  Connects.push_back(address);
  open_ = true;
  Report({TCallKind::Connect, address, {}, false});
}

void TMemoryConnection::SendPacket(const void* Data, uint32_t Length) {
  const auto* bytes = static_cast<const uint8_t*>(Data);
  std::vector<uint8_t> frame(bytes, bytes + Length);
  // Passes a copy, because frame itself is moved into Sent further down.
  Report({TCallKind::Send, {}, frame, open_});
  if (!open_) return;
  // As on a socket: the trace comes first, and what its handler sends goes out before this.
  if (OnPktParse) {
    // If the handler disconnects and connects again, open_ is true once more; only the changed
    // generation_ shows that this frame belonged to the earlier connection.
    const uint64_t generation = generation_;
    OnPktParse(this, ICQServer, ICQPort, bytes, Length, false);
    if (!open_ || generation != generation_) return;  // closed, or the next one opened
  }
  Sent.push_back(std::move(frame));
}

void TMemoryConnection::Disconnect() {
  // Reported before Release, so OnCall still sees IsOpen as it was.
  Report({TCallKind::Disconnect, {}, {}, false});
  Release();
  if (OnDisconnect) OnDisconnect(this);
}

void TMemoryConnection::CloseSockets() {
  Report({TCallKind::CloseSockets, {}, {}, false});
  Release();
}

void TMemoryConnection::Release() {
  Stream.Released();
  ++generation_;
  open_ = false;
}

bool TMemoryConnection::Feed(const uint8_t* Data, size_t Count) {
  if (!open_) return false;
  Stream.Feed(Data, Count);
  return true;
}

void TMemoryConnection::PeerCloses() {
  open_ = false;
  if (OnDisconnect) OnDisconnect(this);
}

void TMemoryConnection::ConnectFails() {
  open_ = false;
  // As a socket does: the reason first, then the failed connect.
  if (OnError) OnError(this, ERR_SOCKET, GetErrorText(ErrorLanguage, TErrorText::ConnectFailed));
  if (OnConnectError) OnConnectError(this);
}

void TMemoryConnection::SocketError(TErrorType ErrorType, const std::string& ErrorMsg) {
  open_ = false;
  if (OnError) OnError(this, ErrorType, ErrorMsg);
  if (OnConnectError) OnConnectError(this);
}

void TMemoryConnection::ThreadException(const std::string& Text) {
  open_ = false;
  if (OnICQSocketThreadException) OnICQSocketThreadException(this, Text);
  if (OnDisconnect) OnDisconnect(this);
}
