#include "icq/icq_client.h"

#include <algorithm>
#include <chrono>

#include "icq/my_timer.h"
#include "icq/net/icq_net.h"
#include "icq/works/builders_presence.h"
#include "icq/works/identity.h"
#include "icq/works/num_helpers.h"

TICQClient::TICQClient() {
  ProcessPortRange().First.store(3000);
  ProcessPortRange().Last.store(50000);
  CreateConnections();
  CreateTimeoutTimer();
  random_.seed(static_cast<std::mt19937::result_type>(
      std::chrono::steady_clock::now().time_since_epoch().count() ^
      std::chrono::system_clock::now().time_since_epoch().count()));
  FlapSequence = static_cast<uint16_t>(RandomUpTo(43689));
}

TICQClient::~TICQClient() {
  DestroyConnections();
}

void TICQClient::SetErrorLanguage(TICQLangType Value) {
  error_language_ = Value;
  MainConnection->ErrorLanguage = Value;  // the service connection takes it at the next Login
}

void TICQClient::SendMessage([[maybe_unused]] uint32_t UIN,
                             [[maybe_unused]] const std::string& Msg) {
  if (!logged_in_) return;
  // Message path seam: SNAC(04,06) to UIN with Msg.
}

bool TICQClient::AddContact(uint32_t UIN) {
  const std::string text = IntToText(UIN);
  if (std::find(ContactList.begin(), ContactList.end(), text) != ContactList.end()) return false;
  ContactList.push_back(text);
  if (logged_in_) {
    // Contacts path seam: SNAC(03,04) with this one UIN.
  }
  return true;
}

void TICQClient::SendAuthResponse([[maybe_unused]] uint32_t UIN, [[maybe_unused]] bool Granted,
                                  [[maybe_unused]] const std::string& Reason) {
  if (!logged_in_) return;
  // Contacts path seam: SNAC(13,1A).
}

void TICQClient::SetStatus([[maybe_unused]] uint32_t Status) {
  if (!logged_in_) return;
  // Status path seam: visibility list, idle time and SNAC(01,1E); then CurrentStatus.
}

void TICQClient::SetXStatusMood(uint8_t Index) {
  XStatusIndex = Index;
  if (!logged_in_) return;
  SendCapabilities();
}

void TICQClient::SetXStatusText([[maybe_unused]] uint8_t Mood,
                                [[maybe_unused]] const std::string& Text) {
  if (!logged_in_) return;
  // Status path seam: SNAC(01,1E) with the note and mood items.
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
  MakeStatusDcInfoPkt(pkt, CurrentStatus, ProxyType, FlapSequence);
  SendMain(pkt);
}

void TICQClient::SetClientIdentity(uint32_t Value) {
  ApplyClientIdentity(Value);
  ResendStatus();
  SendCapabilities();
}

void TICQClient::ReportError(TErrorType ErrorType, const std::string& Text) {
  last_error_ = Text;
  if (OnError) OnError(this, ErrorType, Text);
}

void TICQClient::FailSession() {
  logged_in_ = false;
  TimeoutTimer->SetEnabled(false);
  if (OnConnectionFailed) OnConnectionFailed(this);
}

uint32_t TICQClient::RandomUpTo(uint32_t Max) {
  return std::uniform_int_distribution<uint32_t>(0, Max)(random_);
}
