// TicqDCM, the direct connection manager: a listening socket on the first free port of the
// process-wide range, the table of the peers the server announced, and one session per
// accepted connection. It only accepts; sessions answer the peer's handshake and hand every
// message packet to the message relay (the client's direct message handler), which replies
// through SendToPeer. A timer sweeps idle sessions every second. Everything runs on the main
// loop's thread, the sockets' and the timer's notifications included.
//
// Bounds against hostile peers: at most kMaxSessions connections at a time and
// kMaxUnboundPerAddress unbound ones (no trusted peer init yet) from one address (one more is
// closed at once), an unbound connection closed after kUnboundTimeoutMs, and its first packet
// must be a peer init. A peer is trusted only from an address the server announced for it,
// and only while its announcement stands. A bound session may send kPacketBurst packets at
// once and kPacketsPerSecond on average, and have at most kMaxQueuedBytes waiting to go out
// to it; past either it is closed and OnLimit says why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "icq/direct/direct_session.h"
#include "icq/works/icq_types.h"
#include "icq/works/packet_buffer.h"
#include "platform/main_loop.h"

class TSrvSocket;
class TMySocket;
class TTHreadTimer;

// Packet dump: the bytes with their length word, their count, true for received ones, and
// the peer's UIN (0 before the session is bound).
using TOnDirectPacket = std::function<void(void* Sender, const uint8_t* Buffer, uint32_t BufLen,
                                           bool Incoming, uint32_t UIN)>;
// A message packet (0x02) from a bound peer: the session as Socket, the peer's UIN, the
// packet with its length word (Count bytes), writable for unscrambling in place.
using TOnDirectMessage =
    std::function<void(void* Socket, uint32_t UIN, uint32_t Count, uint8_t* Packet)>;

struct TDirectOptions {
  // Where the sockets' and the timer's notifications run (the process's loop when null).
  platform::TMainLoop* Loop = nullptr;
  // Dotted IPv4 address to listen on; empty listens on every interface.
  std::string BindAddress;
  // True: the timer runs from the start, but listening waits for Listen (an owner that
  // learns the address to listen on later).
  bool ListenLater = false;
  // Millisecond tick count (platform::TickCount32 when empty).
  std::function<uint32_t()> Clock;
  // False: no listening socket and no timer; connections come through AcceptLink and the
  // owner calls SweepIdle (for driving the manager with bytes alone).
  bool Listen = true;
};

class TicqDCM {
 public:
  static constexpr uint32_t kIdleTimeoutMs = 324000;
  static constexpr uint32_t kUnboundTimeoutMs = 10000;
  static constexpr size_t kMaxSessions = 64;
  static constexpr size_t kMaxUnboundPerAddress = 4;
  static constexpr uint32_t kPacketBurst = 20;
  static constexpr uint32_t kPacketsPerSecond = 4;
  static constexpr size_t kMaxQueuedBytes = 64 * 1024;
  static constexpr int32_t kSweepIntervalMs = 1000;

  explicit TicqDCM(uint32_t OwnUIN, TDirectOptions Options = {});
  // Stops listening and the timer, closes every session. Safe inside a session's own
  // notification: no thread is waited for.
  virtual ~TicqDCM();
  TicqDCM(const TicqDCM&) = delete;
  TicqDCM& operator=(const TicqDCM&) = delete;

  // Relays, set by the client; an empty one is skipped.
  TOnError OnError;                  // Sender is the session
  TOnDirectPacket OnPktDirectParse;  // Sender is the session
  TOnDirectMessage OnMessage;
  TOnDirectLimit OnLimit;  // Sender is the session, already closed

  // A contact announced online with direct-connection details. A known UIN gets the new
  // details and loses its session; a new one is added unconnected. UIN 0 is ignored.
  void AddPeer(uint32_t UIN, uint32_t Cookie, uint16_t Port, uint32_t InternalAddress,
               uint32_t ExternalAddress);
  // Sends a packet (without its length word) to a connected peer: false when the peer has
  // no connected session or the send found the connection gone (the session is closed).
  bool SendToPeer(uint32_t UIN, const uint8_t* Data, uint32_t Len);
  bool SendToPeer(uint32_t UIN, const TPacketBuffer& Pkt) {
    return SendToPeer(UIN, Pkt.Data, Pkt.Len);
  }
  // Position of the first record of UIN in the peer table, -1 when none.
  int FindPeer(uint32_t UIN) const;
  // Closes the peer's session and drops its record (the contact went offline: its cookie
  // opens nothing any more).
  void RemovePeer(uint32_t UIN);
  // True when a connection from Address (first byte most significant) may speak for the
  // peer of Record: it is one of the two addresses the server announced for it.
  static bool AddressTrusted(const TPeerRecord& Record, uint32_t Address);
  // Closes and releases a live session; its record no longer has a session. Nothing for a
  // session that is already closed.
  void CloseSession(TicqBaseDC* Session);
  // Closes sessions quiet for kIdleTimeoutMs and unbound ones older than kUnboundTimeoutMs.
  void SweepIdle();

  // The listening socket's accept notification.
  void AcceptPeer(void* Sender, std::unique_ptr<TMySocket> Socket);
  // A new incoming connection over Link (owned from here on; released at once when the
  // session limit is reached).
  void AcceptLink(TPeerLink* Link);

  // Starts listening on BindAddress (dotted, empty: every interface) when the manager does
  // not listen yet; false when it cannot.
  bool Listen(const std::string& BindAddress);
  // The port chosen for listening (0 when none was free).
  uint16_t Port() const { return port_; }
  // The dotted address listened on, empty for every interface.
  const std::string& BindAddress() const { return bind_address_; }
  // True while the listening socket listens.
  bool Listening() const;
  uint32_t OwnUIN() const { return own_uin_; }

  size_t SessionCount() const { return sessions_.size(); }
  size_t PeerCount() const { return peers_.size(); }
  const TPeerRecord& Peer(size_t Index) const { return *peers_[Index]; }
  uint32_t Now() const { return clock_(); }

 private:
  friend class TicqBaseDC;
  friend class TicqDCnormal;

  // The peer record of UIN, or null.
  TPeerRecord* FindRecord(uint32_t UIN);
  // Makes Session the one of Record, closing the record's earlier session.
  void Bind(TicqBaseDC& Session, TPeerRecord& Record);
  void StartListening(const std::string& BindAddress);

  uint32_t own_uin_;
  std::string bind_address_;
  platform::TMainLoop& loop_;
  std::function<uint32_t()> clock_;
  uint16_t port_ = 0;
  std::unique_ptr<TSrvSocket> server_;
  std::unique_ptr<TTHreadTimer> timer_;
  std::vector<std::shared_ptr<TicqBaseDC>> sessions_;
  std::vector<std::unique_ptr<TPeerRecord>> peers_;
  bool destroying_ = false;
};

// The manager the client makes at each Login.
class TDirectControl final : public TicqDCM {
 public:
  using TicqDCM::TicqDCM;
};
