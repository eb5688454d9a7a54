#include "icq/icq_client.h"

#include <algorithm>
#include <chrono>

#include "icq/lang/error_texts.h"
#include "icq/works/identity.h"
#include "icq/works/num_helpers.h"

namespace {

constexpr uint32_t kExtraStatusFlag = 0x00080000;
constexpr int kErrCouldNotConnect = 12;

}  // namespace

TICQClient::TICQClient() {
  ProcessPortRange().First.store(3000);
  ProcessPortRange().Last.store(50000);
  random_.seed(static_cast<std::mt19937::result_type>(
      std::chrono::steady_clock::now().time_since_epoch().count() ^
      std::chrono::system_clock::now().time_since_epoch().count()));
  FlapSequence = static_cast<uint16_t>(RandomUpTo(43689));
}

TICQClient::~TICQClient() = default;

void TICQClient::SetErrorLanguage(TICQLangType Value) {
  error_language_ = Value;
  // Transport seam: the main connection takes the language here as well.
}

void TICQClient::Login(uint32_t Status, bool ExtraStatusFlag) {
  // Transport seam: free the old direct connection manager and create a new one unless
  // DisableDirectConnections.
  ServiceFlapSequence = static_cast<uint16_t>(RandomUpTo(65534));
  MetaSequence = 2;
  LoginCookie.clear();
  AtLoginServer = true;
  CurrentStatus = ExtraStatusFlag ? (Status | kExtraStatusFlag) : Status;
  logged_in_ = false;
  // Transport seam: CopySettings, then the timeout timer (ConnectionTimeout seconds, enabled
  // when not 0).
  ConnectMainConnection();
}

void TICQClient::ConnectMainConnection() {
  // No transport to connect with: the attempt fails the way a refused connect does.
  ReportError(ERR_SOCKET, GetErrorText(error_language_, kErrCouldNotConnect));
  FailSession();
}

void TICQClient::LogOff() {
  // Transport seam: stop the timeout timer, disconnect the main and then the service
  // connection (their disconnect raises OnConnectionFailed while logged in).
  ServiceReady = false;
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
  // Status path seam: SNAC(02,04) with CapabilityBlock and XStatusIndex.
}

void TICQClient::ResendStatus() {
  if (!logged_in_) return;
  // Status path seam: SNAC(01,1E) with CurrentStatus and the direct-connection block.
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
  // Transport seam: stop the timeout timer.
  if (OnConnectionFailed) OnConnectionFailed(this);
}

uint32_t TICQClient::RandomUpTo(uint32_t Max) {
  return std::uniform_int_distribution<uint32_t>(0, Max)(random_);
}
