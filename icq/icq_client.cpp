/*
 * Sets the client up and takes it down, announces status and capabilities, and ends sessions.
 * Announcements go out through SendMain and only while logged_in_ is set. Failures that also need
 * the connection closed run CloseAndFail, which closes through CloseMain and leaves the remaining
 * state and the event to FailSession.
 */
#include "icq/icq_client.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "icq/direct/direct_control.h"
#include "icq/my_timer.h"
#include "icq/works/builders_presence.h"
#include "icq/works/identity.h"
#include "icq/works/num_helpers.h"

TICQClient::TICQClient(platform::TMainLoop& Loop, TConnectionFactory Factory)
    : loop_(Loop), factory_(std::move(Factory)) {
  ProcessPortRange().First.store(3000);
  ProcessPortRange().Last.store(50000);
  CreateConnections();
  CreateTimeoutTimer();
  random_.seed(static_cast<std::mt19937::result_type>(
      std::chrono::steady_clock::now().time_since_epoch().count() ^
      std::chrono::system_clock::now().time_since_epoch().count()));
  // Needs the seeding above: an unseeded mt19937 yields the same sequence in every run.
  FlapSequence = static_cast<uint16_t>(RandomUpTo(43689));
}

TICQClient::~TICQClient() {
  FreeDirectControl();
  DestroyConnections();
}

void TICQClient::SetErrorLanguage(TICQLangType Value) {
  error_language_ = Value;
  MainConnection->ErrorLanguage = Value;  // the service connection takes it at the next Login
}

// SendMessage is in icq_client_messages.cpp; AddContact and SendAuthResponse in
// icq_client_contacts.cpp; SetStatus and SetXStatusText in icq_client_status.cpp.

void TICQClient::SetXStatusMood(uint8_t Index) {
  XStatusIndex = Index;
  if (!logged_in_) return;
  SendCapabilities();
}

void TICQClient::SendCapabilities() {
  if (!logged_in_) return;
  TPacketBuffer pkt;
  MakeCapabilitiesPkt(pkt, XStatusIndex, FlapSequence);
  SendMain(pkt);
}

void TICQClient::ResendStatus() {
  if (!logged_in_) return;
  TPacketBuffer pkt;
  MakeStatusWithDcInfo(pkt);
  SendMain(pkt);
}

void TICQClient::SetClientIdentity(uint32_t Value) {
  // Offline, the identity still changes, but both sends below return without a packet.
  ApplyClientIdentity(Value);
  ResendStatus();
  SendCapabilities();
}

void TICQClient::ReportError(TErrorType ErrorType, const std::string& Text) {
  last_error_ = Text;
  if (OnError) OnError(this, ErrorType, Text);
}

void TICQClient::CloseAndFail() {
  // Cleared before the disconnect, so code it triggers already sees the session as over.
  logged_in_ = false;
  CloseMain();
  FailSession();
}

void TICQClient::CloseMain() {
  closing_main_ = true;
  MainConnection->Disconnect();
  closing_main_ = false;
}

void TICQClient::FailSession() {
  StopSessionMaintenance();
  logged_in_ = false;
  login_active_ = false;
  TimeoutTimer->SetEnabled(false);
  // Comes last because the handler may call Login, whose new state the resets above would
  // otherwise wipe.
  if (OnConnectionFailed) OnConnectionFailed(this);
}

uint32_t TICQClient::RandomUpTo(uint32_t Max) {
  return std::uniform_int_distribution<uint32_t>(0, Max)(random_);
}
