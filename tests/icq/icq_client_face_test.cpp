/*
 * Checks what a user of the client meets before any session exists: the defaults, the settings
 * shared by the whole process, the copying of lists, calls made while offline, and a login that is
 * refused. A recorder hooked to the events shows what was raised and in which order. The offline
 * test runs on an in-memory network, while the login tests use real loopback sockets and must turn
 * the default main loop themselves for anything to happen.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "icq/icq_client.h"
#include "icq/works/identity.h"
#include "icq/works/tables.h"
#include "platform/main_loop.h"
#include "tests/icq/session_probe.h"

namespace {

// Assigns every event of the client to a recorder of the event names, in order.
struct EventLog {
  std::vector<std::string> names;
  std::vector<std::string> errors;  // "type:text" of each OnError

  // The handlers capture this object's address, so it has to stay in place for as long as the
  // client may raise events.
  void Attach(TICQClient& c) {
// The generic parameter pack accepts whatever follows the leading void*, so one macro fits every
// event signature; #ev turns the member's name into the recorded text.
#define RECORD(ev) c.ev = [this](void*, auto&&...) { names.push_back(#ev); }
    RECORD(OnLogin);
    RECORD(OnConnectionFailed);
    RECORD(OnServerDisconnect);
    RECORD(OnPktParse);
    RECORD(OnSocketThreadException);
    RECORD(OnExtServiceReady);
    RECORD(OnAvatarReceive);
    RECORD(OnUploadAvatarOk);
    RECORD(OnUploadAvatarFailed);
    RECORD(OnNewUINRefused);
    RECORD(OnNewUINRegistered);
    RECORD(OnMessageRecv);
    RECORD(OnURLRecv);
    RECORD(OnWPagerRecv);
    RECORD(OnOfflineMsgRecv);
    RECORD(OnOfflineURLRecv);
    RECORD(OnMsgAck);
    RECORD(OnAdvancedMsgAck);
    RECORD(OnAutoMsgResponse);
    RECORD(OnTypingNotification);
    RECORD(OnICBMError);
    RECORD(OnContactListRecv);
    RECORD(OnContactListRequest);
    RECORD(OnSMSReply);
    RECORD(OnDirectPacketAck);
    RECORD(OnStatusChange);
    RECORD(OnUserOffline);
    RECORD(OnOnlineInfo);
    RECORD(OnAddedYou);
    RECORD(OnAuthRequest);
    RECORD(OnAuthResponse);
    RECORD(OnServerListRecv);
    RECORD(OnSSLChangeResponse);
    RECORD(OnUserGeneralInfo);
    RECORD(OnUserWorkInfo);
    RECORD(OnUserInfoMore);
    RECORD(OnUserInfoAbout);
    RECORD(OnUserInfoInterests);
    RECORD(OnUserInfoMoreEmails);
    RECORD(OnUserInfoBackground);
    RECORD(OnUserInfoShort);
    RECORD(OnUserFound);
    RECORD(OnUserNotFound);
    RECORD(OnInfoChanged);
    RECORD(OnAuthorizationChangedOk);
    RECORD(OnUnregisterOk);
    RECORD(OnUnregisterBadPassword);
    RECORD(OnSMSAck);
    RECORD(OnSMSRefused);
    RECORD(OnPktDirectParse);
    RECORD(OnFTRequest);
    RECORD(OnFTInit);
    RECORD(OnFTStart);
    RECORD(OnFTFileData);
    RECORD(OnSendFileStart);
    RECORD(OnSendFileData);
#undef RECORD
    // Written out because the type and text are needed too. The name still goes into names, which
    // keeps the error's place among the other events.
    c.OnError = [this](void*, TErrorType type, const std::string& text) {
      names.push_back("OnError");
      errors.push_back(std::to_string(type) + ":" + text);
    };
  }
};

TEST(ICQClientFace, Defaults) {
  TICQClient c;
  EXPECT_EQ(c.UIN, 0u);
  EXPECT_EQ(c.Password, "");
  EXPECT_EQ(c.ICQServer, "login.icq.com");
  EXPECT_EQ(c.ICQPort, 5190);
  EXPECT_EQ(c.ICQServerViaHTTP, "http.proxy.icq.com");
  EXPECT_EQ(c.ICQPortViaHTTP, 80);
  EXPECT_EQ(c.ICQGatewayHost, "http.proxy.icq.com");
  EXPECT_FALSE(c.SecureLogin);
  EXPECT_EQ(c.ProxyType, P_NONE);
  EXPECT_EQ(c.ProxyHost, "");
  EXPECT_EQ(c.ProxyPort, 0);
  EXPECT_EQ(c.ProxyUserID, "");
  EXPECT_EQ(c.ProxyPass, "");
  EXPECT_FALSE(c.ProxyAuth);
  EXPECT_FALSE(c.ProxyResolve);
  EXPECT_EQ(c.ErrorLanguage(), LANG_EN);
  EXPECT_EQ(c.ConnectionTimeout, 0);
  EXPECT_FALSE(c.ConvertToPlaintext);
  EXPECT_FALSE(c.TypingNotifications);
  EXPECT_FALSE(c.Avatars);
  EXPECT_FALSE(c.DisableDirectConnections);
  EXPECT_EQ(c.AutoAwayMessage, "");
  EXPECT_TRUE(c.ContactList.empty());
  EXPECT_TRUE(c.VisibleList.empty());
  EXPECT_TRUE(c.InvisibleList.empty());
  // The range belongs to the process, yet these values do not depend on which tests ran earlier,
  // because constructing c has just reset it.
  EXPECT_EQ(c.PortRangeFirst(), 3000);
  EXPECT_EQ(c.PortRangeLast(), 50000);
  EXPECT_FALSE(c.LoggedIn());
  EXPECT_EQ(c.LastError(), "");
}

// Each bound is set through one client and read through the other, which a range kept per client
// would fail. Constructing the third client also leaves the defaults behind for later tests.
TEST(ICQClientFace, PortRangeIsOneForTheProcess) {
  TICQClient a;
  TICQClient b;
  a.SetPortRangeFirst(4000);
  b.SetPortRangeLast(4100);
  EXPECT_EQ(b.PortRangeFirst(), 4000);
  EXPECT_EQ(a.PortRangeLast(), 4100);
  EXPECT_EQ(ProcessPortRange().First.load(), 4000);
  // Each new client puts the range back to its defaults, for every client.
  TICQClient c;
  EXPECT_EQ(a.PortRangeFirst(), 3000);
  EXPECT_EQ(a.PortRangeLast(), 50000);
}

TEST(ICQClientFace, ListsAreCopiedOnAssignment) {
  TICQClient c;
  std::vector<std::string> given{"111", "222"};
  c.ContactList = given;
  c.VisibleList = given;
  c.InvisibleList = given;
  // The source is changed in both ways, by growing it and by overwriting an element, so a list
  // that still shared its storage would show it.
  given.push_back("333");
  given[0] = "999";
  const std::vector<std::string> kept{"111", "222"};
  EXPECT_EQ(c.ContactList, kept);
  EXPECT_EQ(c.VisibleList, kept);
  EXPECT_EQ(c.InvisibleList, kept);
  // The client's own list stays its own: adding to it does not touch the source.
  c.ContactList.push_back("444");
  // Two initial entries and "333" make three; "444" went only to the client's list.
  EXPECT_EQ(given.size(), 3u);
}

TEST(ICQClientFace, OfflineOperationsSendNothingAndKeepTheirState) {
  velmora_test::TMemoryNetwork w;
  TICQClient c{w.Loop, w.Factory()};
  EventLog log;
  log.Attach(c);

  c.SendMessage(123456, "hello");
  c.SendAuthResponse(123456, true, "");
  c.SendAuthResponse(123456, false, "no");
  c.SetStatus(0x10000100);
  c.SetXStatusText(7, "note");
  c.SendCapabilities();
  c.ResendStatus();
  c.LogOff();
  // Being offline has to mean no event, no frame and no attempt to connect, not merely that the
  // calls return.
  EXPECT_TRUE(log.names.empty());
  EXPECT_TRUE(w.sent.empty());
  EXPECT_TRUE(w.dropped.empty());
  EXPECT_TRUE(w.connects.empty());

  // AddContact and SetXStatusMood keep their state while offline.
  EXPECT_TRUE(c.AddContact(4294967295u));
  EXPECT_FALSE(c.AddContact(4294967295u));
  EXPECT_TRUE(c.AddContact(10000));
  EXPECT_EQ(c.ContactList, (std::vector<std::string>{"4294967295", "10000"}));
  c.SetXStatusMood(255);
  // Replaces the 255 set just before. The check at the end of the test relies on 7 being the mood
  // that was kept.
  c.SetXStatusMood(7);

  // The client identity is process-wide and replaced even offline.
  c.SetClientIdentity(0x08000600);
  EXPECT_EQ(CapabilityBlock, IdentityCapabilityBlock());
  EXPECT_EQ(IdentityStamp1, 0x08000600u);
  EXPECT_EQ(IdentityStamp2, 14u);
  EXPECT_EQ(IdentityStamp3, 15u);
  // The identity outlives this client, so without the reset the login below and later tests in the
  // process would run with the changed one.
  ResetClientIdentity();

  EXPECT_TRUE(log.names.empty());
  EXPECT_FALSE(c.LoggedIn());
  EXPECT_TRUE(w.sent.empty());

  // The next session announces the extended status chosen offline.
  TICQClientSessionProbe::LogIn(c, w);
  c.SendCapabilities();
  // Expecting exactly one frame also shows that the login left none behind in w.sent. ASSERT stops
  // the test here, so the index below is never used on an empty list.
  ASSERT_EQ(w.sent.size(), 1u);
  const velmora_test::Bytes caps = w.sent[0].Data();
  // A capability is 16 bytes long. The one for mood 7 has to be the last in the frame, hence the
  // comparison with its final 16 bytes.
  const velmora_test::Bytes mood(XStatusCapabilities[7], XStatusCapabilities[7] + 16);
  EXPECT_TRUE(std::equal(mood.begin(), mood.end(), caps.end() - 16));
}

// A loopback port nobody listens on: connecting to it is refused at once.
uint16_t RefusingPort() {
  // The zeroed address asks for port 0, so the system picks a free port. The socket is bound but
  // never listens, and is closed before the number is used.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // bind does not write the chosen port back into addr, so it has to be asked for.
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// Runs the main loop until `done` or about `ms` milliseconds have passed.
template <typename Done>
void RunLoopUntil(Done done, int ms = 5000) {
  // The default of 5000 allows 500 turns of the loop. The condition is tested before each turn, so
  // one that already holds runs none.
  for (int i = 0; i < ms / 10 && !done(); ++i) platform::DefaultMainLoop().RunOnce(10);
}

TEST(ICQClientFace, LoginToARefusingServerFailsLikeARefusedConnect) {
  TICQClient c;
  EventLog log;
  log.Attach(c);
  c.ICQServer = "127.0.0.1";
  c.ICQPort = RefusingPort();
  c.SetStatus(0x0100);  // offline: not remembered for the next login

  c.Login(0x0011, true);
  // No further turn is run once an event is in, so both expected events must have arrived by then.
  RunLoopUntil([&] { return !log.names.empty(); });
  // The socket's reason comes first, as the guide says.
  EXPECT_EQ(log.names, (std::vector<std::string>{"OnError", "OnConnectionFailed"}));
  EXPECT_EQ(c.LastError(), "Could not connect (Connection refused)");
  EXPECT_FALSE(c.LoggedIn());

  // Still offline afterwards: sending stays a no-op.
  log.names.clear();
  c.SendMessage(123456, "hello");
  EXPECT_TRUE(log.names.empty());
}

TEST(ICQClientFace, UnassignedEventsAreSkipped) {
  TICQClient c;
  c.ICQServer = "127.0.0.1";
  c.ICQPort = RefusingPort();
  c.Login(0, false);  // fails with nothing assigned
  // With no handler there is nothing to wait for, so the condition never holds and the loop makes
  // its full 30 turns, giving the refusal time to be handled.
  RunLoopUntil([] { return false; }, 300);
  EXPECT_FALSE(c.LoggedIn());
}

}  // namespace
