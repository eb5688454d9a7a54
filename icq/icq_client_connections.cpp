// What the client owns and how it is wired: the two server connections and the timeout
// timer, their settings, the hand-over of built frames, the connections' notifications, and
// one-shot steps deferred on the main loop.
#include <algorithm>
#include <string>
#include <utility>

#include "icq/icq_client.h"
#include "icq/my_timer.h"
#include "icq/net/icq_net.h"
#include "icq/rate_pacer.h"
#include "icq/works/readers_rates.h"
#include "platform/main_loop.h"

std::unique_ptr<TServerConnection> TICQClient::MakeConnection(TConnectionRole Role) {
  if (factory_) {
    if (auto connection = factory_(Role, loop_)) return connection;
  }
  return std::make_unique<TICQNet>(&loop_);
}

void TICQClient::CreateConnections() {
  MainConnection = MakeConnection(TConnectionRole::Main);
  TServerConnection& main = *MainConnection;
  main.OnError = [this](void*, TErrorType type, const std::string& text) {
    const uint64_t attempt = login_attempt_;
    ReportError(type, text);
    if (attempt != login_attempt_) return;  // the handler logged in again
    // A broken frame closes the connection without a disconnect notification: an online
    // session ends here instead of looking alive on a dead connection.
    if (type != ERR_PROTOCOL) return;
    if (logged_in_) {
      MainConnection->Disconnect();
    } else if (login_active_) {
      // A login that read a broken frame cannot go on: it ends now, not at a timeout.
      CloseMain();
      FailSession();
    }
  };
  main.OnHandlePkt = [this](void*, const TFlapHdr& flap, const uint8_t* data) {
    HandleMainPacket(flap, data);
  };
  main.OnDisconnect = [this](void*) { HandleMainDisconnect(); };
  main.OnConnectError = [this](void*) { FailSession(); };
  main.OnPktParse = [this](void*, const std::string& host, uint16_t port, const uint8_t* buffer,
                           uint32_t length, bool incoming) {
    if (OnPktParse) OnPktParse(this, host, port, buffer, length, incoming);
  };
  main.OnGatewayRequest = [this](void* sender, const std::string& request) {
    if (OnGatewayRequest) OnGatewayRequest(sender, request);
  };
  main.OnICQSocketThreadException = [this](void* sender, const std::string& text) {
    if (OnSocketThreadException) OnSocketThreadException(sender, text);
  };

  ServiceConnection = MakeConnection(TConnectionRole::Service);
  TServerConnection& service = *ServiceConnection;
  service.OnHandlePkt = [this](void*, const TFlapHdr& flap, const uint8_t* data) {
    HandleServicePacket(flap, data);
  };
  service.OnDisconnect = [this](void*) { HandleServiceLost(); };
  service.OnError = [this](void*, TErrorType type, const std::string& text) {
    // A warning (a gateway body not read to its end) leaves the service running.
    if (type == ERR_WARNING) {
      ReportError(type, text);
      return;
    }
    HandleServiceLost();
  };
  service.OnPktParse = main.OnPktParse;
  service.OnGatewayRequest = main.OnGatewayRequest;
  // A service that cannot be reached is not retried: OnConnectError stays unassigned.

  main_pacer_ = std::make_unique<TRatePacer>(loop_, [this](const uint8_t* data, uint32_t length) {
    MainConnection->SendPacket(data, length);
  });
  service_pacer_ =
      std::make_unique<TRatePacer>(loop_, [this](const uint8_t* data, uint32_t length) {
        ServiceConnection->SendPacket(data, length);
      });
  // One line when SNACs start waiting and one when they have all gone, whichever connection.
  auto holding = [this](bool) {
    const bool now = main_pacer_->Queued() + service_pacer_->Queued() != 0;
    if (now == pacing_reported_) return;
    pacing_reported_ = now;
    if (OnPacing) OnPacing(this, now);
  };
  main_pacer_->OnHolding = holding;
  service_pacer_->OnHolding = holding;
  main_pacer_->SendMark = [this] { return MainConnection->SendMark(); };
  main_pacer_->SentBy = [this](uint64_t mark, uint64_t& at) {
    return MainConnection->SentBy(mark, at);
  };
  service_pacer_->SendMark = [this] { return ServiceConnection->SendMark(); };
  service_pacer_->SentBy = [this](uint64_t mark, uint64_t& at) {
    return ServiceConnection->SentBy(mark, at);
  };
}

void TICQClient::CreateTimeoutTimer() {
  TimeoutTimer = std::make_unique<TMyTimer>(loop_);
  TimeoutTimer->SetOnTimer([this](void*) { HandleTimeout(); });
  TimeoutTimer->SetEnabled(false);
}

void TICQClient::DestroyConnections() {
  for (uint64_t& id : later_) {
    loop_.RemoveTimer(id);
  }
  later_.clear();
  main_pacer_.reset();
  service_pacer_.reset();
  // Freeing a connection closes its sockets without raising events.
  MainConnection->OnConnectError = nullptr;
  MainConnection->OnDisconnect = nullptr;
  MainConnection->OnError = nullptr;
  MainConnection.reset();
  ServiceConnection.reset();
  TimeoutTimer->SetOnTimer(nullptr);
  TimeoutTimer.reset();
}

void TICQClient::CopySettings() {
  for (TServerConnection* connection : {MainConnection.get(), ServiceConnection.get()}) {
    connection->ICQServer = ICQServer;
    connection->ICQPort = ICQPort;
    connection->ProxyType = ProxyType;
    connection->ProxyHost = ProxyHost;
    connection->ProxyPort = ProxyPort;
    connection->ProxyUserID = ProxyUserID;
    connection->ProxyAuth = ProxyAuth;
    connection->ProxyPass = ProxyPass;
    connection->ProxyResolve = ProxyResolve;
    connection->ICQGatewayHost = ICQGatewayHost;
    connection->ErrorLanguage = error_language_;
    connection->SendQueueLimit = SendQueueLimit;
  }
  MainConnection->ICQServerViaHTTP = ICQServerViaHTTP;
  MainConnection->ICQPortViaHTTP = static_cast<uint16_t>(ICQPortViaHTTP);
}

std::string TICQClient::MainServerAddress() const {
  return MainConnection->ICQServer + ":" + std::to_string(MainConnection->ICQPort);
}

const std::string& TICQClient::ConnectFailure() const {
  return MainConnection->ConnectFailure;
}

void TICQClient::SendMain(const TPacketBuffer& Pkt) {
  if (paused_) {
    // A server that never resumes must not make the held frames grow without end: the hold
    // takes what the pacing queue would, and refuses the rest as the pacing queue does.
    if (held_.size() >= TRatePacer::kMaxQueued ||
        held_bytes_ + Pkt.Len > TRatePacer::kMaxQueuedBytes) {
      ReportError(ERR_WARNING, "Send queue full (" + std::to_string(held_.size()) +
                                   " frames held while the server pauses the session): " +
                                   DescribeSnac(Pkt.Data, Pkt.Len) + " was not sent");
      return;
    }
    held_.emplace_back(reinterpret_cast<const char*>(Pkt.Data), Pkt.Len);
    held_bytes_ += Pkt.Len;
    return;
  }
  Paced(*main_pacer_, Pkt);
}

void TICQClient::SendService(const TPacketBuffer& Pkt) {
  Paced(*service_pacer_, Pkt);
}

void TICQClient::Paced(TRatePacer& Pacer, const TPacketBuffer& Pkt) {
  if (Pacer.Submit(Pkt.Data, Pkt.Len) != TRatePacer::TSubmit::Refused) return;
  ReportError(ERR_WARNING, "Send queue full (" + std::to_string(Pacer.Queued()) +
                               " SNACs wait for the server's rate limits): " +
                               DescribeSnac(Pkt.Data, Pkt.Len) + " was not sent");
}

size_t TICQClient::QueuedSnacs() const {
  return main_pacer_->Queued() + service_pacer_->Queued();
}

uint64_t TICQClient::MessageWaitMs() const {
  return main_pacer_->WaitMs(0x0004, 0x0006);
}

void TICQClient::HandleRateChange(TRatePacer& Pacer, const uint8_t* Body, size_t Count) {
  const TRateChange change = ReadRateChange(Body, Count);
  if (change.Error.empty()) Pacer.Change(change);
}

void TICQClient::ConnectMain() {
  MainConnection->Connect();
}

void TICQClient::ConnectService() {
  service_pacer_->Reset();
  ServiceConnection->Connect();
}

void TICQClient::HandleMainDisconnect() {
  TimeoutTimer->SetEnabled(false);
  // Nothing queued for a connection that is gone may reach the next one.
  main_pacer_->Reset();
  CancelLater(motd_wait_);
  StopSessionMaintenance();
  if (logged_in_) {
    logged_in_ = false;
    if (OnConnectionFailed) OnConnectionFailed(this);
  } else if (login_active_ && !closing_main_) {
    // The server closed the connection before the login completed: a failed login now.
    closed_during_login_ = true;
    FailSession();
  }
}

uint64_t TICQClient::RunLater(uint32_t Ms, std::function<void()> Step) {
  auto id = std::make_shared<platform::TMainLoop::TimerId>(0);
  *id = loop_.AddTimer(Ms, [this, id, step = std::move(Step)] {
    // One shot: gone from the loop before the step runs, so the step may defer again.
    loop_.RemoveTimer(*id);
    std::erase(later_, *id);
    step();
  });
  if (*id != 0) later_.push_back(*id);
  return *id;
}

void TICQClient::CancelLater(uint64_t& Id) {
  if (Id == 0) return;
  loop_.RemoveTimer(Id);
  std::erase(later_, Id);
  Id = 0;
}

bool TICQClient::IsPending(uint64_t Id) const {
  return std::find(later_.begin(), later_.end(), Id) != later_.end();
}
