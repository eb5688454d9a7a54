// The login sequence: from Login through the login server's reply and the move to the BOS
// server, the service setup answers, up to LoggedIn and OnLogin; and the connection timeout.
#include <string>
#include <vector>

#include "icq/icq_client.h"
#include "icq/icq_client_address.h"
#include "icq/lang/error_texts.h"
#include "icq/my_timer.h"
#include "icq/net/icq_net.h"
#include "icq/rate_pacer.h"
#include "icq/works/builders_contacts.h"
#include "icq/works/builders_login.h"
#include "icq/works/builders_presence.h"
#include "icq/works/builders_session.h"
#include "icq/works/md5.h"
#include "icq/works/readers_login.h"
#include "icq/works/readers_rates.h"
#include "icq/works/tables.h"

namespace {

constexpr uint32_t kExtraStatusFlag = 0x00080000;
// A BOS server that answers the family versions with SNAC(01,18) but never sends the message
// of the day gets the rate request after this long.
constexpr uint32_t kMotdWaitMs = 1000;
constexpr char kMd5Salt[] = "AOL Instant Messenger (SM)";

// The report for a login error code (the low byte of TLV(0x0008)); code 0 has none.
struct TLoginErrorReport {
  TErrorType type;
  std::string text;
};

TLoginErrorReport LoginErrorFor(uint8_t code, const std::string& echoed_uin) {
  switch (code) {
    case 1:
    case 4:
    case 5:
    case 6:
    case 7:
      return {ERR_LOGIN_BAD_UINORPASSW,
              "Connection failed. Your ICQ number or password was rejected."};
    case 2:
    case 16:
    case 20:
    case 21:
      return {ERR_LOGIN, "Connection failed. The server is temporally unavailable."};
    case 8:
    case 9:
    case 10:
    case 11:
    case 13:
    case 14:
    case 17:
    case 25:
    case 26:
    case 34:
    case 42:
      return {ERR_LOGIN,
              "Connection failed.\r\nDeleted or expired account OR\r\nNo access to database or "
              "resolver OR\r\nBad database or resolver status OR\r\nSuspended account OR\r\nUser "
              "to heavily warned OR\r\nReservation timeout OR\r\nAccount suspended due to your "
              "age OR\r\nBlocked account"};
    case 12:
      return {ERR_LOGIN, "Connection failed. Secure (MD5) login is not supported on this account."};
    case 22:
    case 23:
      return {ERR_LOGIN, "Connection failed. Server has too many connections from your IP."};
    case 24:
    case 29:
      return {ERR_LOGIN,
              "Connection failed. You have connected too quickly, please wait and retry 10 to "
              "20 minutes later."};
    case 27:
      return {ERR_LOGIN, "Connection failed. The server did not accept this client version."};
    case 28:
      return {ERR_LOGIN,
              "The server sent warning, this version is getting old. Try to look for a new one."};
    case 30:
      return {ERR_LOGIN,
              "Connection failed. You were rejected by the server for an unknown reason. This "
              "can happen if the UIN is already connected."};
    default:
      return {ERR_LOGIN, "Connection failed. Unknown error during sign on: " + echoed_uin};
  }
}

// The UIN of a contact-list line: decimal digits only, 1..4294967295; 0 for anything else.
uint32_t ContactUIN(const std::string& line) {
  if (line.empty() || line.size() > 10) return 0;
  uint64_t uin = 0;
  for (char c : line) {
    if (c < '0' || c > '9') return 0;
    uin = uin * 10 + static_cast<uint64_t>(c - '0');
  }
  return uin <= 0xFFFFFFFFu ? static_cast<uint32_t>(uin) : 0;
}

}  // namespace

void TICQClient::Login(uint32_t Status, bool ExtraStatusFlag) {
  ReplaceDirectControl();
  ServiceFlapSequence = static_cast<uint16_t>(RandomUpTo(65534));
  MetaSequence = 2;
  LoginCookie.clear();
  AtLoginServer = true;
  CurrentStatus = ExtraStatusFlag ? (Status | kExtraStatusFlag) : Status;
  logged_in_ = false;
  login_active_ = true;
  ++login_attempt_;
  closed_during_login_ = false;
  login_step_ = TLoginStep::LoginHello;
  main_pacer_->SetEnabled(RatePacing);
  service_pacer_->SetEnabled(RatePacing);
  login_error_code_ = 0;
  max_message_snac_ = 0;
  StopSessionMaintenance();
  // A request for the avatar service still waiting from an earlier session would go out
  // on the new login connection.
  for (uint64_t& id : service_requests_) CancelLater(id);
  service_requests_.clear();
  CopySettings();
  // Off first, so that a second Login restarts the full period.
  TimeoutTimer->SetEnabled(false);
  TimeoutTimer->SetInterval(static_cast<uint32_t>(ConnectionTimeout) * 1000);
  TimeoutTimer->SetEnabled(ConnectionTimeout != 0);
  StartConnection();
  ConnectMain();
}

void TICQClient::LogOff() {
  TimeoutTimer->SetEnabled(false);
  login_active_ = false;
  StopSessionMaintenance();
  // Closed before the queues are dropped: a handler of OnPacing that sends then finds no
  // connection, instead of putting a frame on the wire after the numbers of dropped ones.
  MainConnection->Disconnect();
  ServiceConnection->Disconnect();
  main_pacer_->Reset();
  service_pacer_->Reset();
  service_ready_ = false;
}

void TICQClient::HandleTimeout() {
  TimeoutTimer->SetEnabled(false);
  login_active_ = false;
  MainConnection->Disconnect();
  ReportError(ERR_CONNTIMEOUT, GetErrorText(error_language_, TErrorText::ConnectionTimeout));
  if (OnConnectionFailed) OnConnectionFailed(this);
}

void TICQClient::StartConnection() {
  rate_requested_ = false;
  main_pacer_->Reset();
  CancelLater(motd_wait_);
}

void TICQClient::HandleHello(uint16_t DataLength) {
  TPacketBuffer pkt;
  if (DataLength != 4) {
    AtLoginServer = false;
    return;
  }
  if (AtLoginServer) {
    login_step_ = TLoginStep::SignOn;
    if (SecureLogin) {
      MakeHelloPkt(pkt, FlapSequence);
      SendMain(pkt);
      MakeMd5KeyRequestPkt(pkt, UIN, FlapSequence);
      SendMain(pkt);
    } else {
      MakeLoginPkt(pkt, UIN, Password, FlapSequence, false);
      SendMain(pkt);
    }
  } else {
    login_step_ = TLoginStep::Families;
    MakeCookiePkt(pkt, LoginCookie, FlapSequence);
    SendMain(pkt);
  }
  AtLoginServer = false;
}

void TICQClient::HandleMd5Key(TPacketBuffer& Pkt) {
  const std::string key = GetWordText(Pkt);
  const TMD5Digest password_digest = MD5Digest(Password);
  TMD5Context ctx;
  MD5Init(ctx);
  MD5Update(ctx, key);
  MD5Update(ctx, password_digest.data(), password_digest.size());
  MD5Update(ctx, kMd5Salt, sizeof(kMd5Salt) - 1);
  const TMD5Digest login_digest = MD5Final(ctx);
  TPacketBuffer pkt;
  MakeLoginPkt(pkt, UIN, std::string(login_digest.begin(), login_digest.end()), FlapSequence, true);
  SendMain(pkt);
}

void TICQClient::HandleLoginReply(TPacketBuffer& Pkt) {
  const TLoginReply reply = ReadLoginReply(Pkt);
  LoginCookie = reply.Cookie;
  if (reply.Failed) {
    login_error_code_ = static_cast<uint8_t>(reply.ErrorCode);
    if (reply.ErrorCode != 0) {
      const TLoginErrorReport report = LoginErrorFor(reply.ErrorCode, reply.UIN);
      ReportError(report.type, report.text);
    }
    CloseAndFail();
    return;
  }

  if (reply.UIN.empty() || reply.Address.empty() || LoginCookie.empty()) {
    // The connection is left for the server to close.
    ReportError(ERR_PROTOCOL, GetErrorText(error_language_, TErrorText::MalformedLogin));
    FailSession();
    return;
  }

  TPacketBuffer pkt;
  MakeGoodbyePkt(pkt, FlapSequence);
  SendMain(pkt);
  CloseMain();  // also stops the timeout: it bounds only the login server
  login_step_ = TLoginStep::BosHello;
  CopySettings();
  // "host:port"; an address without a port keeps the login server's port.
  std::string host;
  uint16_t port = 0;
  icq_client_detail::SplitAddress(reply.Address, ICQPort, host, port);
  MainConnection->ICQServer = host;
  MainConnection->ICQPort = port;
  if (port == 0) {
    ReportError(ERR_PROTOCOL, GetErrorText(error_language_, TErrorText::MalformedLogin));
    FailSession();
    return;
  }
  StartConnection();
  ConnectMain();
}

void TICQClient::HandleServerFamilies() {
  if (login_active_) login_step_ = TLoginStep::MessageOfTheDay;
  TPacketBuffer pkt;
  MakeFamilyVersionsPkt(pkt, FlapSequence);
  SendMain(pkt);
}

void TICQClient::HandleServerParams() {
  // The rate request normally answers the message of the day; a server that never sends one
  // gets it after a short wait instead.
  if (rate_requested_ || motd_wait_ != 0) return;
  motd_wait_ = RunLater(kMotdWaitMs, [this] {
    motd_wait_ = 0;
    SendRateRequest();
  });
}

void TICQClient::HandleMotd() {
  CancelLater(motd_wait_);
  SendRateRequest();
}

void TICQClient::SendRateRequest() {
  if (rate_requested_) return;
  rate_requested_ = true;
  if (login_active_) login_step_ = TLoginStep::RateInfo;
  TPacketBuffer pkt;
  MakeRateRequestPkt(pkt, FlapSequence);
  SendMain(pkt);
}

void TICQClient::HandleRateInfo(const uint8_t* Body, size_t Count) {
  // A rate information the client cannot read leaves the connection unpaced; the
  // acknowledgement and the setup go on as before.
  const TRateInfo info = ReadRateInfo(Body, Count);
  if (info.Error.empty()) main_pacer_->Load(info);
  if (login_active_) login_step_ = TLoginStep::PrivacyRights;
  TPacketBuffer pkt;
  MakeRateAckPkt(pkt, FlapSequence);
  SendMain(pkt);
  MakeSelfInfoRequestPkt(pkt, FlapSequence);
  SendMain(pkt);
  MakeSsiRightsRequestPkt(pkt, FlapSequence);
  SendMain(pkt);
  MakeLocationRightsRequestPkt(pkt, FlapSequence);
  SendMain(pkt);
  MakeBuddyRightsRequestPkt(pkt, FlapSequence);
  SendMain(pkt);
  MakeIcbmParamsRequestPkt(pkt, FlapSequence);
  SendMain(pkt);
  MakePrivacyRightsRequestPkt(pkt, FlapSequence);
  SendMain(pkt);
}

void TICQClient::FinishLogin() {
  TPacketBuffer pkt;
  MakeCapabilitiesPkt(pkt, XStatusIndex, FlapSequence);
  SendMain(pkt);
  for (uint16_t channel : {1, 2, 4}) {
    MakeIcbmParamsPkt(pkt, TypingNotifications, channel, FlapSequence);
    SendMain(pkt);
  }
  if (!ContactList.empty()) {
    // Lines that are not decimal UINs are left out.
    std::vector<uint32_t> uins;
    for (const std::string& line : ContactList) {
      if (const uint32_t uin = ContactUIN(line)) uins.push_back(uin);
    }
    if (!uins.empty()) {
      MakeAddBuddiesPkt(pkt, uins, FlapSequence);
      SendMain(pkt);
    }
  }
  const int32_t primary = StatusToPrimary(CurrentStatus);
  if (primary == 0x0100) {
    MakeVisibleListPkt(pkt, VisibleList, FlapSequence);
  } else {
    MakeInvisibleListPkt(pkt, InvisibleList, FlapSequence);
  }
  SendMain(pkt);
  MakeIdlePkt(pkt, primary == 0x0001 || primary == 0x0005, FlapSequence);
  SendMain(pkt);
  ListenForPeers();
  MakeStatusWithDcInfo(pkt);
  SendMain(pkt);
  MakeClientReadyPkt(pkt, FlapSequence);
  SendMain(pkt);
  if (Avatars) {
    MakeServiceRequestPkt(pkt, FlapSequence);
    SendMain(pkt);
  }
  logged_in_ = true;
  login_active_ = false;
  login_step_ = TLoginStep::Online;
  TimeoutTimer->SetEnabled(false);
  StartKeepAlive();
  InfoRequests.clear();
  ShortInfoRequests.clear();
  if (OnLogin) OnLogin(this);
  MakeSsiActivatePkt(pkt, FlapSequence);
  SendMain(pkt);
}
