/*
 * Accepted links become sessions, a session that passes its handshake is bound to a peer record,
 * and outgoing packets then reach it through that record. The manager owns sessions in one table
 * and records in another, while a bound record and its session point at each other without owning.
 * CloseSession undoes that tie for sweeps, new announcements, replaced sessions and destruction
 * alike, so a session leaves the table before its link is released. Records sit behind unique_ptr,
 * which keeps those pointers valid when the table grows.
 */
#include "icq/direct/direct_control.h"

#include <algorithm>
#include <utility>

#include "icq/net/my_socket.h"
#include "icq/net/port_range.h"
#include "icq/net/srv_socket.h"
#include "icq/works/thread_timer.h"
#include "platform/clock.h"

namespace {

// Tries at listening: another process may take the port between the probe and the bind.
constexpr int kListenTries = 3;

}  // namespace

TicqDCM::TicqDCM(uint32_t OwnUIN, TDirectOptions Options)
    : own_uin_(OwnUIN),
      loop_(Options.Loop != nullptr ? *Options.Loop : platform::DefaultMainLoop()),
      clock_(Options.Clock ? std::move(Options.Clock) : std::function<uint32_t()>(platform::TickCount32)) {
  if (!Options.Listen) return;
  if (!Options.ListenLater) StartListening(Options.BindAddress);
  // Made even if listening failed or was put off, because a later Listen call starts only the
  // socket and relies on this timer for sweeps.
  timer_ = std::make_unique<TTHreadTimer>(loop_);
  timer_->SetInterval(kSweepIntervalMs);
  timer_->SetOnTimer([this](void*) { SweepIdle(); });
  timer_->SetEnabled(true);
}

TicqDCM::~TicqDCM() {
  // Set before anything closes: AddPeer, Listen and AcceptLink refuse work from here on, so the
  // two loops below cannot be refilled by a call back into the manager.
  destroying_ = true;
  if (timer_) {
    timer_->SetEnabled(false);
    timer_->SetOnTimer(nullptr);
    timer_.reset();
  }
  if (server_) {
    // Cleared before the stop, since the handler captures this and must not run on a manager being
    // torn down.
    server_->OnClientConnected = nullptr;
    server_->StopServer();
    server_.reset();
  }
  while (!peers_.empty()) RemovePeer(peers_.back()->UIN);
  while (!sessions_.empty()) CloseSession(sessions_.back().get());
}

void TicqDCM::StartListening(const std::string& BindAddress) {
  for (int attempt = 0; attempt < kListenTries; ++attempt) {
    // Each try probes again. If every bind fails, port_ keeps the last probed port, so Listening()
    // and not Port() tells whether the socket is up.
    port_ = FindFreePort(BindAddress);
    if (port_ == 0) return;
    auto server = std::make_unique<TSrvSocket>(&loop_);
    server->BindAddress = BindAddress;
    // Room for a burst of peers as large as the session limit, so that none waits for the
    // system's retry while the accept thread catches up.
    server->Backlog = static_cast<int>(kMaxSessions);
    server->OnClientConnected = [this](void* Sender, std::unique_ptr<TMySocket> Socket) {
      AcceptPeer(Sender, std::move(Socket));
    };
    server->StartServer(port_);
    if (server->Active()) {
      server_ = std::move(server);
      bind_address_ = BindAddress;
      return;
    }
  }
}

bool TicqDCM::Listen(const std::string& BindAddress) {
  if (destroying_) return false;
  // While already listening, a different address is ignored and the result is still true.
  if (!Listening()) StartListening(BindAddress);
  return Listening();
}

bool TicqDCM::Listening() const {
  return server_ && server_->Active();
}

TPeerRecord* TicqDCM::FindRecord(uint32_t UIN) {
  const int index = FindPeer(UIN);
  return index < 0 ? nullptr : peers_[static_cast<size_t>(index)].get();
}

int TicqDCM::FindPeer(uint32_t UIN) const {
  for (size_t i = 0; i < peers_.size(); ++i) {
    if (peers_[i]->UIN == UIN) return static_cast<int>(i);
  }
  return -1;
}

void TicqDCM::AddPeer(uint32_t UIN, uint32_t Cookie, uint16_t Port, uint32_t InternalAddress,
                      uint32_t ExternalAddress) {
  if (UIN == 0 || destroying_) return;
  TPeerRecord* record = FindRecord(UIN);
  if (record == nullptr) {
    peers_.push_back(std::make_unique<TPeerRecord>());
    record = peers_.back().get();
    record->UIN = UIN;
    record->LastActivity = Now();
  }
  record->Cookie = Cookie;
  record->ExternalAddress = ExternalAddress;
  record->InternalAddress = InternalAddress;
  record->Port = Port;
  record->Connected = false;
  // The peer announced new details: its connection, if any, belongs to the old ones.
  if (record->Session != nullptr) CloseSession(record->Session);
}

bool TicqDCM::SendToPeer(uint32_t UIN, const uint8_t* Data, uint32_t Len) {
  TPeerRecord* record = FindRecord(UIN);
  // Bind sets Session, but Connected turns true only after the later init2 exchange, so a peer in
  // mid-handshake is refused here.
  if (record == nullptr || !record->Connected || record->Session == nullptr) return false;
  return record->Session->SendPeerPacket(Data, Len);
}

bool TicqDCM::AddressTrusted(const TPeerRecord& Record, uint32_t Address) {
  // Zero is excluded because a record may hold zero for an address, and it would then match a link
  // without one.
  return Address != 0 && (Address == Record.ExternalAddress || Address == Record.InternalAddress);
}

void TicqDCM::RemovePeer(uint32_t UIN) {
  const int index = FindPeer(UIN);
  if (index < 0) return;
  // Closed before the erase, because CloseSession writes to the record through the session's
  // pointer.
  if (TicqBaseDC* session = peers_[static_cast<size_t>(index)]->Session) CloseSession(session);
  peers_.erase(peers_.begin() + index);
}

void TicqDCM::CloseSession(TicqBaseDC* Session) {
  if (Session == nullptr || Session->closed_) return;
  auto it = std::find_if(sessions_.begin(), sessions_.end(),
                         [Session](const std::shared_ptr<TicqBaseDC>& s) { return s.get() == Session; });
  // Held until the end here: it may be the last owner.
  std::shared_ptr<TicqBaseDC> keep;
  if (it != sessions_.end()) {
    keep = std::move(*it);
    sessions_.erase(it);
  }
  TPeerRecord& record = *Session->record_;
  if (record.Session == Session) {
    record.Session = nullptr;
    record.Connected = false;
  }
  Session->Shut();
}

void TicqDCM::Bind(TicqBaseDC& Session, TPeerRecord& Record) {
  // The old session goes first: CloseSession resets Connected only while the record still points
  // at it, so a later close would let the newcomer inherit a true flag.
  if (Record.Session != nullptr && Record.Session != &Session) CloseSession(Record.Session);
  Session.peer_uin_ = Record.UIN;
  Session.record_ = &Record;
  Record.Session = &Session;
  Record.LastActivity = Now();
}

void TicqDCM::SweepIdle() {
  const uint32_t now = Now();
  // Collected first, as CloseSession erases from the table being walked. Unsigned subtraction
  // survives the clock's wrap: started at 0xFFFFF000 and now 0x2000 gives 12288 ms, past the
  // unbound limit of 10000.
  std::vector<TicqBaseDC*> idle;
  for (const auto& record : peers_) {
    if (record->Session != nullptr && now - record->LastActivity > kIdleTimeoutMs)
      idle.push_back(record->Session);
  }
  for (const auto& session : sessions_) {
    if (!session->Bound() && now - session->Started() > kUnboundTimeoutMs)
      idle.push_back(session.get());
  }
  for (TicqBaseDC* session : idle) CloseSession(session);
}

void TicqDCM::AcceptPeer(void* /*Sender*/, std::unique_ptr<TMySocket> Socket) {
  if (Socket == nullptr) return;
  AcceptLink(new TSocketLink(std::move(Socket), loop_));
}

void TicqDCM::AcceptLink(TPeerLink* Link) {
  if (Link == nullptr) return;
  if (destroying_ || sessions_.size() >= kMaxSessions) {
    Link->Release();
    return;
  }
  // One address cannot take the places of the others with connections that never bind.
  const uint32_t from = Link->RemoteAddress();
  const auto unbound_from_there =
      std::count_if(sessions_.begin(), sessions_.end(), [from](const auto& s) {
        return !s->Bound() && s->RemoteAddress() == from;
      });
  if (static_cast<size_t>(unbound_from_there) >= kMaxUnboundPerAddress) {
    Link->Release();
    return;
  }
  auto session = std::make_shared<TicqDCnormal>(*this, Link, true);
  // Start needs a shared owner for its weak pointer, and the local copy keeps the session alive
  // should it be closed during the call.
  sessions_.push_back(session);
  session->Start();
}
