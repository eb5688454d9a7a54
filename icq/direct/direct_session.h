// One direct peer connection: TicqBaseDC reassembles the peer's packets from its link,
// answers the peer's connection handshake and hands message packets to the manager. A
// session starts unbound (accepted, with a temporary peer record of its own), is bound to
// the peer record of an announced peer by a trusted peer init, and is connected once the
// peer's second init (0x03) is answered. The manager owns every live session and closes it;
// a closed session does nothing more and never touches the manager again. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "icq/direct/direct_limit.h"
#include "icq/direct/peer_link.h"
#include "icq/direct/peer_stream.h"
#include "icq/works/icq_types.h"
#include "icq/works/packet_buffer.h"

class TicqDCM;
class TicqBaseDC;

// One peer the server announced with its direct-connection details.
struct TPeerRecord {
  uint32_t UIN = 0;
  uint32_t Cookie = 0;
  // IPv4 as the server announces it, first byte most significant (127.0.0.1 is 0x7F000001).
  uint32_t ExternalAddress = 0;
  uint32_t InternalAddress = 0;
  uint16_t Port = 0;             // the peer's announced listening port
  bool Connected = false;        // the handshake with this peer has completed
  uint32_t LastActivity = 0;     // tick count (ms) of the last packet on its session
  TicqBaseDC* Session = nullptr;
};

class TicqBaseDC : public std::enable_shared_from_this<TicqBaseDC> {
 public:
  // Link is owned from here on. REQUIRES: the manager outlives the session's open state.
  TicqBaseDC(TicqDCM& Manager, TPeerLink* Link, bool Incoming);
  virtual ~TicqBaseDC();
  TicqBaseDC(const TicqBaseDC&) = delete;
  TicqBaseDC& operator=(const TicqBaseDC&) = delete;

  // Wires the link's notifications to this session. Called by the manager once the session
  // is held by a shared_ptr (a notification keeps the session alive while it runs).
  void Start();

  // The error relay of the manager, with this session as Sender.
  virtual void SessionError(TErrorType ErrorType, const std::string& Text);
  virtual bool ConnectPeer() = 0;
  virtual void DisconnectPeer() = 0;
  // Sends the packet (its bytes without the length word) with its 2-byte length. When the
  // link is not connected the session is closed instead: false. The dump relay it raises may
  // close the session: callers look at Closed() before going on.
  virtual bool SendPeerPacket(const uint8_t* Data, uint32_t Len);
  // One complete packet (length word included, Count bytes in all): true when handled here.
  virtual bool HandlePeerPacket(uint8_t* Data, uint32_t Count) = 0;

  // The receive step: bytes from the link.
  void Receive(const uint8_t* Data, uint32_t Len);

  uint32_t PeerUIN() const { return peer_uin_; }
  bool Incoming() const { return incoming_; }
  bool Bound() const { return record_ != &temporary_; }
  bool Closed() const { return closed_; }
  TPeerRecord& Record() { return *record_; }
  // Tick count at which the session was accepted.
  uint32_t Started() const { return started_; }
  // Where the connection comes from (TPeerLink::RemoteAddress), 0 when unknown.
  uint32_t RemoteAddress() const { return remote_address_; }

 protected:
  friend class TicqDCM;

  // Closes this session through the manager (every closing path goes there).
  void Close();
  // Marks the session closed and gives its link up; the manager's part of closing.
  void Shut();
  // Takes one packet from the meter of a bound session: false when there is none left.
  bool Meter();
  // Tells the manager's limit relay, then closes.
  void CloseForLimit(TDirectLimit Limit);

  TicqDCM& manager_;
  TPeerLink* link_;  // null once released
  bool incoming_;
  bool closed_ = false;
  uint32_t peer_uin_ = 0;
  uint32_t own_uin_;
  uint32_t started_;
  uint32_t remote_address_ = 0;
  // The packet meter: in kMeterUnit parts of a packet, refilled from meter_time_ on.
  static constexpr uint32_t kMeterUnit = 1000;
  uint32_t meter_tokens_ = 0;
  uint32_t meter_time_ = 0;
  TPeerRecord temporary_;
  TPeerRecord* record_ = &temporary_;
  TPeerStream stream_;
};

// The session kind the manager makes for every connection.
class TicqDCnormal final : public TicqBaseDC {
 public:
  using TicqBaseDC::TicqBaseDC;

  // Outgoing: connects to the record's external address and port. Incoming: nothing, false.
  bool ConnectPeer() override;
  // Ends the connection; the record is no longer connected.
  void DisconnectPeer() override;
  bool HandlePeerPacket(uint8_t* Data, uint32_t Count) override;

 private:
  // The peer's 0xFF init (Data from the type byte on).
  void HandlePeerInit(const uint8_t* Data, uint32_t Len);
};
