// TICQClient against the local OSCAR test server: both sign-on methods, directly and through
// Dante (SOCKS5) and tinyproxy (HTTP CONNECT), the refusals, the timeout, the avatar service,
// a kick by the server, and the order of the frames the client sends while it logs in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "icq/icq_client.h"
#include "icq/lang/error_texts.h"
#include "icq/works/identity.h"
#include "platform/main_loop.h"
#include "tests/support/oscar_test_server.h"
#include "tests/support/real_proxy.h"

namespace {

using velmora_test::TOscarTestServer;
using Names = std::vector<std::string>;

// The frames the bot's client sends to the BOS server from its cookie sign-on to the list
// activation, with SetClientIdentity called from OnLogin.
const Names kBosFrames = {"ch1",   "01,17", "01,06", "01,08", "01,0e", "13,02", "02,02",
                          "03,02", "04,04", "09,02", "02,04", "04,02", "04,02", "04,02",
                          "09,07", "01,11", "01,1e", "01,02", "01,1e", "02,04", "13,07"};

// The callbacks write to events_ in the order they fire. Tests pump the main loop and compare the
// whole list, so a missing, repeated or misplaced callback fails.
class ClientE2E : public ::testing::Test {
 protected:
  // ResetClientIdentity takes no client, so the identity is not tied to client_ and could carry
  // over; it is reset on both sides of a test.
  void SetUp() override { ResetClientIdentity(); }
  void TearDown() override {
    // LogOff calls back into events_, which is destroyed before client_, so the session ends here
    // while the list still exists.
    client_.LogOff();
    Pump(100);
    ResetClientIdentity();
  }

  // Starts the server with `args`; the test fails when it cannot.
  bool StartServer(const std::vector<std::string>& args = {}) {
    // ASSERT macros need a void function, so the failure is recorded with EXPECT and returned for
    // the caller to wrap in ASSERT_TRUE.
    const std::string why = server_.Start(args);
    EXPECT_EQ(why, "");
    if (!why.empty()) return false;
    client_.ICQServer = server_.Host();
    client_.ICQPort = server_.LoginPort();
    client_.UIN = TOscarTestServer::kBotUIN;
    client_.Password = TOscarTestServer::kBotPassword;
    client_.OnLogin = [this](void*) {
      // The entry differs when the client is not yet online, so a premature callback cannot pass
      // for the expected OnLogin.
      events_.push_back(client_.LoggedIn() ? "OnLogin" : "OnLogin while offline");
    };
    client_.OnConnectionFailed = [this](void*) { events_.push_back("OnConnectionFailed"); };
    client_.OnError = [this](void*, TErrorType type, const std::string& text) {
      events_.push_back("OnError " + std::to_string(type) + " " + text);
    };
    client_.OnServerDisconnect = [this](void*, int32_t reason, const std::string& text) {
      events_.push_back("OnServerDisconnect " + std::to_string(reason) + " " + text);
    };
    client_.OnExtServiceReady = [this](void*) { events_.push_back("OnExtServiceReady"); };
    return true;
  }

  // Runs the main loop until `done` or `ms` milliseconds have passed; true when done.
  template <typename Done>
  bool PumpUntil(Done done, int ms = 10000) {
    platform::TMainLoop& loop = platform::DefaultMainLoop();
    // The limit counts rounds, not clock time: 10000 allows 1000 calls of RunOnce(10).
    for (int waited = 0; !done() && waited < ms; waited += 10) loop.RunOnce(10);
    // Asked again, so what the last round brought still counts; done must therefore bear repeated
    // calls.
    return done();
  }
  void Pump(int ms) {
    // The condition never holds, so all rounds run: Pump(300) makes 30, giving a late or second
    // callback time to show up.
    PumpUntil([] { return false; }, ms);
  }
  bool Has(const std::string& event) const {
    return std::find(events_.begin(), events_.end(), event) != events_.end();
  }
  int Count(const std::string& event) const {
    return static_cast<int>(std::count(events_.begin(), events_.end(), event));
  }

  // Logs in and expects to get online; the server confirms the method.
  void ExpectLogin(bool secure) {
    SCOPED_TRACE(secure ? "MD5" : "roasted password");
    events_.clear();
    client_.SecureLogin = secure;
    // Marked before Login so the waits below skip entries of an earlier login on the same server;
    // tests call this helper twice.
    const uint64_t since = server_.LogNext();
    client_.Login(0, false);
    // Either outcome ends the wait, so a refusal is reported at once. ASSERT leaves only this
    // helper; the calling test goes on.
    ASSERT_TRUE(PumpUntil([&] { return Has("OnLogin") || Has("OnConnectionFailed"); }))
        << ::testing::PrintToString(events_) << server_.ErrorOutput();
    EXPECT_EQ(events_, Names{"OnLogin"});
    EXPECT_TRUE(client_.LoggedIn());
    const std::string ok = server_.WaitLog(R"({"event": "login_ok"})", 5000, since);
    EXPECT_EQ(velmora_test::JsonField(ok, "method"), secure ? "md5" : "roasted");
    EXPECT_NE(server_.WaitLog(R"({"event": "online", "uin": "100100"})", 5000, since), "");

    client_.LogOff();
    // No pumping in between: LogOff raises OnConnectionFailed before it returns, so that event
    // marks a requested end too.
    EXPECT_EQ(events_, (Names{"OnLogin", "OnConnectionFailed"}));
    EXPECT_FALSE(client_.LoggedIn());
    EXPECT_NE(server_.WaitLog(R"({"event": "offline", "uin": "100100"})", 5000, since), "");
  }

  TOscarTestServer server_;
  TICQClient client_;
  Names events_;
};

TEST_F(ClientE2E, LogsInWithBothMethodsDirectly) {
  ASSERT_TRUE(StartServer());
  ExpectLogin(false);
  ExpectLogin(true);
}

TEST_F(ClientE2E, LogsInThroughSocks5) {
  velmora_test::TRealProxy proxy;
  VELMORA_REQUIRE_PROXY(proxy.StartDante("none"));
  ASSERT_TRUE(StartServer());
  client_.ProxyType = P_SOCKS5;
  client_.ProxyHost = "127.0.0.1";
  client_.ProxyPort = proxy.Port();
  ExpectLogin(false);
  ExpectLogin(true);
}

TEST_F(ClientE2E, LogsInThroughHttpsConnect) {
  // The server starts before the proxy because tinyproxy is given its three ports.
  ASSERT_TRUE(StartServer());
  velmora_test::TRealProxy proxy;
  VELMORA_REQUIRE_PROXY(
      proxy.StartTinyproxy({server_.LoginPort(), server_.BosPort(), server_.AvatarPort()}));
  client_.ProxyType = P_HTTPS;
  client_.ProxyHost = "127.0.0.1";
  client_.ProxyPort = proxy.Port();
  client_.Avatars = true;
  ExpectLogin(false);
  ExpectLogin(true);
}

TEST_F(ClientE2E, ARefusedLoginIsReportedOnce) {
  ASSERT_TRUE(StartServer());
  for (bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "MD5" : "roasted password");
    events_.clear();
    client_.SecureLogin = secure;
    client_.Password = "wrong";
    client_.Login(0, false);
    ASSERT_TRUE(PumpUntil([&] { return Has("OnConnectionFailed"); }));
    // OnConnectionFailed comes after OnError, so the wait above collects both; this further pump
    // would reveal a repeat.
    Pump(200);
    EXPECT_EQ(events_,
              (Names{"OnError 7 Connection failed. Your ICQ number or password was rejected.",
                     "OnConnectionFailed"}));
    EXPECT_FALSE(client_.LoggedIn());
  }
}

TEST_F(ClientE2E, ALoginServerThatNeverAnswersTimesOut) {
  ASSERT_TRUE(StartServer({"--option", "silent=[\"login\"]"}));
  // Set low so that the timeout falls inside the 5000 ms wait below.
  client_.ConnectionTimeout = 1;
  client_.Login(0, false);
  ASSERT_TRUE(PumpUntil([&] { return Has("OnConnectionFailed"); }, 5000));
  Pump(300);
  EXPECT_EQ(events_, (Names{"OnError 5 " + GetErrorText(LANG_EN, TErrorText::ConnectionTimeout),
                            "OnConnectionFailed"}));
  EXPECT_FALSE(client_.LoggedIn());
}

TEST_F(ClientE2E, TheAvatarServiceComesUpWithAvatarsOn) {
  ASSERT_TRUE(StartServer());
  client_.Avatars = true;
  client_.Login(0, false);
  ASSERT_TRUE(PumpUntil([&] { return Has("OnExtServiceReady") || Has("OnConnectionFailed"); }))
      << ::testing::PrintToString(events_);
  EXPECT_EQ(events_, (Names{"OnLogin", "OnExtServiceReady"}));
  EXPECT_NE(server_.WaitLog(R"({"event": "service_ready"})"), "");
  EXPECT_EQ(server_.FrameNames(R"({"server": "avatar", "dir": "in"})"),
            (Names{"ch1", "01,17", "01,06", "01,08", "01,02"}));

  // Lost, it is asked for again and comes back, while the session stays online.
  events_.clear();
  // Only the avatar connection is closed; if the client took that for a lost session,
  // OnConnectionFailed would join the list compared below.
  ASSERT_TRUE(TOscarTestServer::Ok(
      server_.Command(R"({"cmd": "close", "uin": "100100", "server": "avatar"})")));
  ASSERT_TRUE(PumpUntil([&] { return Has("OnExtServiceReady"); }));
  EXPECT_EQ(events_, Names{"OnExtServiceReady"});
  EXPECT_TRUE(client_.LoggedIn());
  // SNAC(01,04) asks the BOS server for a service: once at login and once after the loss makes 2.
  EXPECT_EQ(server_.FrameNames(R"({"server": "bos", "dir": "in", "snac": "01,04"})").size(), 2u);
}

// A kick carries a reason and a text, so OnServerDisconnect precedes OnConnectionFailed; a bare
// close yields only the latter. The rows share one client and server, so the second also shows a
// login after a kick.
TEST_F(ClientE2E, TheServerEndsTheSessionOnceByKickOrClose) {
  ASSERT_TRUE(StartServer());
  struct Row {
    const char* command;
    Names events;
  } rows[] = {
      {R"({"cmd": "kick", "uin": "100100"})",
       {"OnLogin", "OnServerDisconnect 9 " + GetErrorText(LANG_EN, TErrorText::OtherLocation),
        "OnConnectionFailed"}},
      {R"({"cmd": "close", "uin": "100100"})", {"OnLogin", "OnConnectionFailed"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    events_.clear();
    client_.Login(0, false);
    ASSERT_TRUE(PumpUntil([&] { return Has("OnLogin"); }));
    ASSERT_TRUE(TOscarTestServer::Ok(server_.Command(row.command)));
    ASSERT_TRUE(PumpUntil([&] { return Has("OnConnectionFailed"); }));
    Pump(300);
    EXPECT_EQ(events_, row.events);
    EXPECT_FALSE(client_.LoggedIn());
  }
}

TEST_F(ClientE2E, LoginFramesComeInTheirOrderWithAndWithoutAMessageOfTheDay) {
  for (bool motd : {true, false}) {
    SCOPED_TRACE(motd ? "the server sends SNAC(01,13)" : "the server never sends SNAC(01,13)");
    // The first pass sets an identity in OnLogin; without this the second would not start from the
    // same state.
    ResetClientIdentity();
    ASSERT_TRUE(
        StartServer(motd ? std::vector<std::string>{} : std::vector<std::string>{"--no-motd"}));
    events_.clear();
    // Replaces the handler StartServer installed, so it must be set after that call.
    client_.OnLogin = [this](void*) {
      events_.push_back("OnLogin");
      client_.SetClientIdentity(0x08000600);  // as the bot does
    };
    client_.Login(0, false);
    ASSERT_TRUE(PumpUntil([&] { return Has("OnLogin") || Has("OnConnectionFailed"); }));
    ASSERT_EQ(events_, Names{"OnLogin"});
    // SNAC(13,07) is the last entry of kBosFrames, so once it is logged the list can be compared
    // in full.
    ASSERT_NE(server_.WaitLog(R"({"server": "bos", "dir": "in", "snac": "13,07"})"), "");
    // The sign-on; the goodbye handed over just before the client closes may not make it.
    Names login = server_.FrameNames(R"({"server": "login", "dir": "in"})");
    // Only a ch4 in second place is dropped: {ch1, ch4} becomes {ch1}, while any other extra frame
    // stays and fails the check.
    if (login.size() == 2 && login[1] == "ch4") login.pop_back();
    EXPECT_EQ(login, Names{"ch1"});
    // Both passes expect the same list, so the message of the day must not change what the client
    // sends.
    EXPECT_EQ(server_.FrameNames(R"({"server": "bos", "dir": "in"})"), kBosFrames);
    client_.LogOff();
    server_.Stop();
  }
}

}  // namespace
