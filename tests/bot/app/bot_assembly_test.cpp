// The bot's one assembly: the client's events reach the lifecycle and the room through the
// wiring it makes, and the working files go through its start and close steps. The client
// is never connected; its events are raised as the client would raise them.
#include "bot/app/bot_assembly.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "bot/app/line_lists.h"
#include "bot/bot_core/time_of_day.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "tests/bot/recording_client.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/wire_bytes.h"

namespace bot {
namespace {

namespace fs = std::filesystem;

// Keeps the working texts in memory, one list per TWorkingFile, so a test can inspect or change
// exactly the lists the assembly works on.
class TPlainTexts : public TWorkingTexts {
 public:
  void SetLines(TWorkingFile file, const TLines& lines) override { List(file).SetLines(lines); }
  TLines GetLines(TWorkingFile file) const override {
    return lists_[static_cast<int>(file)].Lines();
  }
  TTextLineList& List(TWorkingFile file) { return lists_[static_cast<int>(file)]; }

 private:
  // The enum value is used directly as the index, so each TWorkingFile value must lie between 0
  // and 4.
  TTextLineList lists_[5];
};

// Gives each test its own temporary working folder, a recording client and an assembly attached to
// lists the test can see. The lists and the client are declared before bot_, so they outlive the
// assembly that uses them.
class BotAssembly : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so it needs a writable string; dir_ then
    // takes a copy of the finished path.
    std::string tmpl = (fs::temp_directory_path() / "velmora-asm-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    setup_.Options.WorkDir = dir_;
    setup_.Client = &client_;
    setup_.TimeOfDay = [] { return 0; };
    Make();
  }
  // The assembly (again) from setup_.
  void Make() {
    // The old assembly goes first. Assigning straight from make_unique would build the new one
    // while the old still held the same client.
    bot_.reset();
    bot_ = std::make_unique<TBotAssembly>(setup_);
    // The lists passed singly and those reached through texts_ are the same objects, so a change
    // made through either route shows in the other.
    bot_->Attach(TBotViews{members_, nicks_, texts_.List(TWorkingFile::Admins),
                           texts_.List(TWorkingFile::Bans), texts_.List(TWorkingFile::Rules),
                           texts_.List(TWorkingFile::Hello), texts_.List(TWorkingFile::Rek),
                           texts_});
  }
  void TearDown() override {
    // The assembly is destroyed before its folder is removed, so nothing it does while closing can
    // meet a missing directory.
    bot_.reset();
    fs::remove_all(dir_);
  }
  void Write(const std::string& rel, const std::string& bytes) {
    // Creates the parent folder itself, so a test can lay out files before Start has made any
    // folders.
    fs::create_directories(fs::path(dir_ + "/" + rel).parent_path());
    std::ofstream(dir_ + "/" + rel, std::ios::binary) << bytes;
  }
  std::string Read(const std::string& rel) {
    std::string bytes;
    platform::ReadFile(dir_ + "/" + rel, bytes);
    return bytes;
  }
  // The folders come before the texts, and a failure in the first step skips the second. A test
  // that plants files for the start to find must write them before this call.
  bool Start() {
    std::string error;
    return bot_->CreateFolders(error) && bot_->LoadTexts(error);
  }

  std::string dir_;
  TRecordingClient client_;
  TBotSetup setup_;
  TPlainTexts texts_;
  TTextLineList members_, nicks_;
  std::unique_ptr<TBotAssembly> bot_;
};

TEST_F(BotAssembly, ClientEventsReachTheLifecycleAndTheRoom) {
  ASSERT_TRUE(Start());
  TICQClient& c = bot_->Client;
  // The lifecycle has to be told to connect before OnLogin is raised; the login then completes an
  // attempt that it knows about.
  bot_->Life().Connect(u"123456", u"pw");
  client_.logged_in = true;
  // Discards the calls recorded while connecting, so the comparison below sees only what the login
  // and the three events cause.
  client_.Take();
  c.OnLogin(&c);
  EXPECT_EQ(bot_->Life().State(), TBotState::Online);
  c.OnAuthRequest(&c, "222222", "please");
  c.OnAddedYou(&c, "333333");
  // This acknowledgement is what brings MessagesOut to 1 below; no message was sent through the
  // room before it.
  c.OnMsgAck(&c, "333333", 5);
  EXPECT_EQ(client_.Take(),
            (std::vector<std::string>{"SetClientIdentity " + std::to_string(kClientIdentity),
                                      "SendAuthResponse 222222 true []", "AddContact 333333"}));
  EXPECT_EQ(bot_->Counters.MessagesOut, 1);

  // Message text arrives as single-byte Windows-1251: the five escaped bytes become the five
  // letters of the command. The nickname after it lands in nicks_ and the sender's number in
  // members_.
  c.OnMessageRecv(&c, "/\xC2\xEE\xE9\xF2\xE8 Vasya", "444444");  // "/Войти Vasya"
  EXPECT_EQ(members_.Lines(), TLines{u"444444"});
  EXPECT_EQ(nicks_.Lines(), TLines{u"Vasya"});
  EXPECT_EQ(bot_->Counters.MessagesIn, 1);
  EXPECT_EQ(bot_->Log.Lines().back(), u"444444: /Войти Vasya");
}

TEST_F(BotAssembly, DirectConnectionsListenOnlyWhenAskedAndTheLogNamesWhere) {
  auto direct_lines = [&] {
    std::vector<std::u16string> lines;
    for (const std::u16string& line : bot_->Log.Lines())
      if (line.find(u"Прямые соединения") != std::u16string::npos) lines.push_back(line);
    return lines;
  };
  // Logs in to nowhere: the client's Login makes the manager; the server is never reached.
  auto login = [&] {
    TICQClient& c = bot_->Client;
    bot_->Life().Connect(u"123456", u"pw");
    client_.logged_in = true;
    c.ICQServer = "127.0.0.1";
    // Nothing listens on this port, and no test step waits for the connection. OnLogin is raised
    // by hand right after, so the outcome of the attempt does not matter.
    c.ICQPort = velmora_test::UnusedLoopbackPort();
    c.Login(0, false);
    c.OnLogin(&c);
  };
  ASSERT_TRUE(Start());
  login();
  // Port 0 means that no listener was opened, which is the expected result while Options.Direct is
  // unset.
  EXPECT_EQ(bot_->Client.DirectPort(), 0);
  EXPECT_EQ(direct_lines(), std::vector<std::u16string>{});
  bot_->Client.LogOff();

  // SetUp replaces dir_, so the first folder must be removed here or TearDown would never find it.
  // setup_ itself is kept, and the two options set below reach the new assembly through it.
  bot_.reset();
  fs::remove_all(dir_);
  setup_.Options.Direct = true;
  setup_.Options.DirectBind = "127.0.0.1";
  SetUp();
  ASSERT_TRUE(Start());
  login();
  // The port is known only at run time, so the expected log line is put together from the value
  // the client reports.
  const uint16_t port = bot_->Client.DirectPort();
  ASSERT_NE(port, 0);
  EXPECT_EQ(direct_lines(), std::vector<std::u16string>{u"Прямые соединения: адрес 127.0.0.1, порт " +
                                                        platform::Utf8ToUtf16(std::to_string(port))});
  bot_->Client.LogOff();
}

TEST_F(BotAssembly, StartLoadsTheTextsAndCloseSavesTheLogAndLists) {
  Write("text/admins.txt", "111111\r\n");
  Write("text/Rules.txt", "\xCF\xF0\xE0\xE2\xE8\xEB\xE0\r\n");  // "Правила"
  ASSERT_TRUE(Start());
  EXPECT_EQ(texts_.GetLines(TWorkingFile::Rules), TLines{u"Правила"});
  // Sender 111111 has admin rights only because admins.txt was loaded by Start. The command adds
  // 222222, which the saved file must then hold after the first number.
  bot_->Client.OnMessageRecv(&bot_->Client, "//\xC0\xE4\xEC\xE8\xED 222222", "111111");
  std::string error;
  ASSERT_TRUE(bot_->Close(0, error)) << error;
  EXPECT_EQ(client_.calls.back(), "LogOff");
  EXPECT_EQ(Read("text/admins.txt"), "111111\r\n222222\r\n");
  // LogPath starts with dir_ while Read adds that prefix itself, so the folder name and the slash
  // after it are cut off first.
  EXPECT_NE(Read(bot_->Files.LogPath().substr(dir_.size() + 1)).find("111111: //"),
            std::string::npos);
  // The admin's answer never went (the client was not online): the log says so.
  const TLines& log = bot_->Log.Lines();
  EXPECT_NE(std::find(log.begin(), log.end(), u"Не отправлено при выходе: 1."), log.end());
}

TEST_F(BotAssembly, TheStartPrunesOldDayFoldersOfTheLog) {
  // Days in the year 2000 are old enough to be pruned whenever the test runs. The loose file
  // beside them is not a day folder and has to survive.
  Write("logs/2000-01-01/log_10.00.00.txt", "old");
  Write("logs/2000-01-02/log_10.00.00.txt", "old");
  Write("logs/notes.txt", "not a day");
  ASSERT_TRUE(Start());
  EXPECT_FALSE(fs::exists(dir_ + "/logs/2000-01-01"));
  EXPECT_FALSE(fs::exists(dir_ + "/logs/2000-01-02"));
  EXPECT_TRUE(fs::exists(dir_ + "/logs/notes.txt"));
  EXPECT_TRUE(fs::is_directory(dir_ + "/logs/" + LocalDate()));  // this run's own log
  // Two day folders were planted and two are reported; the surviving notes.txt is not part of the
  // count.
  EXPECT_EQ(bot_->Log.Lines().back(), u"Удалено папок старых логов: 2");
}

TEST_F(BotAssembly, ListChangesAreSavedAtOnceAndTextsReloadOnRequest) {
  Write("text/admins.txt", "111111\r\n");
  // Leftovers of interrupted saves: the two names with six characters after ".tmp-" are cleared at
  // the start, while "notes.tmp-mine", with four, must stay.
  Write("text/bans.txt.tmp-Ab12Cd", "half a save");
  Write("logs/2026-01-01/log_10.00.00.txt.tmp-000000", "half a log");
  Write("text/notes.tmp-mine", "not ours");
  ASSERT_TRUE(Start());
  EXPECT_FALSE(fs::exists(dir_ + "/text/bans.txt.tmp-Ab12Cd"));
  EXPECT_FALSE(fs::exists(dir_ + "/logs/2026-01-01/log_10.00.00.txt.tmp-000000"));
  EXPECT_TRUE(fs::exists(dir_ + "/text/notes.tmp-mine"));

  TICQClient& c = bot_->Client;
  c.OnMessageRecv(&c, "/\xC2\xEE\xE9\xF2\xE8 Vasya", "444444");
  EXPECT_EQ(Read("text/bans.txt"), "");                 // a join changes no saved list
  // The ban names only the beginning of the nickname: "Vas" finds Vasya, and what reaches the file
  // is the member's number, 444444. The join above is therefore needed first.
  c.OnMessageRecv(&c, "//\xC1\xE0\xED Vas", "111111");  // "//Бан Vas"
  EXPECT_EQ(Read("text/bans.txt"), "444444\r\n");
  c.OnMessageRecv(&c, "//\xC0\xE4\xEC\xE8\xED 555555", "111111");  // "//Админ 555555"
  EXPECT_EQ(Read("text/admins.txt"), "111111\r\n555555\r\n");

  // These writes go behind the assembly's back, so the lists in memory still hold the earlier
  // values until ReloadTexts reads the files again.
  Write("text/Rules.txt", "new rules\r\n");
  Write("text/admins.txt", "999999\r\n");
  bot_->ReloadTexts();
  EXPECT_EQ(texts_.GetLines(TWorkingFile::Rules), TLines{u"new rules"});
  // The lists are read again too: a hand edit is what the room now uses.
  EXPECT_EQ(texts_.GetLines(TWorkingFile::Admins), TLines{u"999999"});
  EXPECT_EQ(bot_->Log.Lines().back(), u"Тексты и списки перечитаны.");
}

TEST_F(BotAssembly, AListThatCannotBeSavedIsReportedInTheLog) {
  ASSERT_TRUE(Start());
  fs::remove(dir_ + "/text/bans.txt");
  // A directory under that name makes the save fail whoever runs the test, whereas file
  // permissions would not stop a privileged user.
  fs::create_directory(dir_ + "/text/bans.txt");  // a folder in the file's place
  TICQClient& c = bot_->Client;
  c.OnMessageRecv(&c, "/\xC2\xEE\xE9\xF2\xE8 Vasya", "444444");
  // The admin is put straight into the list in memory, so the ban is accepted without an
  // admins.txt having been prepared.
  texts_.List(TWorkingFile::Admins).Append("111111");
  c.OnMessageRecv(&c, "//\xC1\xE0\xED Vas", "111111");
  const std::u16string& last = bot_->Log.Lines().back();
  EXPECT_NE(last.find(u"text/bans.txt"), std::u16string::npos) << platform::Utf16ToUtf8(last);
  // A failed save does not undo the ban: the number stays in the list that the room uses.
  EXPECT_EQ(texts_.GetLines(TWorkingFile::Bans), TLines{u"444444"});
}

TEST_F(BotAssembly, EachEndOfASessionHasItsOwnReason) {
  // The first wait is 1000 ms and the cap is 8000 ms. setup_ is read when the assembly is built,
  // so the change needs a new Make.
  setup_.Backoff = TBackoffSettings{1000, 8000, 60000, 0.0};
  Make();
  ASSERT_TRUE(Start());
  TICQClient& c = bot_->Client;
  // A login server that refuses every sign-on: logged in too often.
  velmora_test::LoopbackPeer server([](velmora_test::PeerConnection& peer) {
    using namespace velmora_test;
    peer.Send(Flap(1, BE(1, 4)));
    peer.ReadSome();
    // Refuses the sign-on: the reply on the closing channel carries the account number and error
    // code 0x18 in two bytes, but no server address to go on to.
    peer.Send(Flap(4, Tlv(0x0001, Text("123456")) + Tlv(0x0008, BE(0x18, 2))));
    // The server leaves the closing to the client, so it is the refusal that ends the attempt and
    // not a dropped connection.
    peer.WaitClosed();
  });
  c.DirectBindAddress = "127.0.0.1";
  c.ICQServer = "127.0.0.1";
  c.ICQPort = server.port();
  std::vector<uint32_t> waits;
  bot_->OnRetryScheduled = [&](uint32_t delay_ms) { waits.push_back(delay_ms); };

  // After the rate-limited login the bot is online again; what the client then only warns of
  // ends nothing, and a later loss is its own: the usual short wait, its own line.
  struct Row {
    const char* name;
    std::vector<std::string> warnings;
  } rows[] = {
      {"nothing said", {}},
      {"a full send queue",
       {"Send queue full (1000 SNACs wait for the server's rate limits): the message to 100201 "
        "was not sent"}},
      {"a gateway body not read to its end",
       {"Gateway response not read to its end: the body ended early"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    waits.clear();
    bot_->Life().Connect(u"123456", u"pw");
    c.Login(0, false);
    // Login only starts the attempt; the main loop has to run for the refusal to arrive and the
    // retry to be scheduled.
    ASSERT_TRUE(velmora_test::RunLoopUntil(platform::DefaultMainLoop(),
                                           [&] { return !waits.empty(); }));
    EXPECT_GE(waits[0], 8000u) << "a rate limit waits at least the cap";
    EXPECT_EQ(bot_->Life().State(), TBotState::ConnectFailed);

    // The second session is played by hand, without the refusing server: Reconnect starts an
    // attempt and OnLogin completes it.
    bot_->Life().Reconnect();
    client_.logged_in = true;
    c.OnLogin(&c);
    for (const std::string& warning : row.warnings) c.OnError(&c, ERR_WARNING, warning);
    client_.logged_in = false;
    c.OnConnectionFailed(&c);  // the server closed the connection without a word
    // One wait comes from the refused login and one from the loss. A warning that ended the
    // session by itself would have added a third.
    ASSERT_EQ(waits.size(), 2u);
    EXPECT_LT(waits[1], 8000u) << "waits as after a rate limit";
    const auto& lines = bot_->Log.Lines();
    // The loss is looked for in the line before the last, since one more line follows it in the
    // log.
    EXPECT_EQ(platform::Utf16ToUtf8(lines[lines.size() - 2]),
              "Сессия с сервером потеряна: сервер закрыл соединение");
    // Ends the attempt and cancels the pending retry, so that it cannot fire during the next row
    // and add to its waits.
    bot_->Life().Disconnect();
    bot_->StopRetrying();
  }
  c.LogOff();
}

// A server that closes, sends a broken frame or says nothing at a step of the login: the
// attempt ends with one line naming the server and the step, and the retry follows the
// back-off at once instead of the watchdog.
TEST_F(BotAssembly, AFloodOfOneWarningIsOneLineAndItsCountAtTheEnd) {
  ASSERT_TRUE(Start());
  TICQClient& c = bot_->Client;
  bot_->Life().Connect(u"123456", u"pw");
  client_.logged_in = true;
  c.OnLogin(&c);
  // Remembers where the log stood, so the checks below count only lines added by the warnings and
  // the loss.
  const size_t before = bot_->Log.Lines().size();
  const std::string full =
      "Send queue full (1000 frames held while the server pauses the session): the message to "
      "100201 was not sent";
  // Of the 13300 warnings, the first is logged at once. The closing line repeats the text and so
  // stands for one itself, which leaves 13298 as the number of further times.
  for (int i = 0; i < 13300; ++i) c.OnError(&c, ERR_WARNING, full);
  const auto& lines = bot_->Log.Lines();
  ASSERT_EQ(lines.size(), before + 1) << "one line for the first of them";
  EXPECT_EQ(platform::Utf16ToUtf8(lines.back()), "Предупреждение: " + full);
  client_.logged_in = false;
  // Losing the session writes out the held count without waiting for the minute to pass, and
  // before the line about the loss.
  c.OnConnectionFailed(&c);
  // `lines` refers to the live log, so its size has grown. At least three lines are new: the first
  // warning, its count and what the loss adds.
  ASSERT_GE(lines.size(), before + 3);
  EXPECT_EQ(platform::Utf16ToUtf8(lines[before + 1]),
            "Предупреждение: " + full + " (ещё 13 298 раз за последнюю минуту)");
  bot_->Life().Disconnect();
  bot_->StopRetrying();
}

TEST_F(BotAssembly, AServerMisbehavingAtALoginStepIsReportedAtOnce) {
  using namespace velmora_test;
  setup_.Backoff = TBackoffSettings{1000, 8000, 60000, 0.0};
  // The limit shows up in the expected text below, where 600 ms is written as "0,6 с".
  setup_.Timings.WatchdogMs = 600;
  Make();
  ASSERT_TRUE(Start());
  TICQClient& c = bot_->Client;
  c.DirectBindAddress = "127.0.0.1";
  enum Act { Close, Garbage, Silence };
  // Plays the server's part up to `step` (0 login hello, 1 sign-on, 2 BOS hello, 3 cookie,
  // 4 family versions), then acts.
  struct Script {
    int step;
    Act act;
    uint16_t bos_port = 0;
    // Closing returns at once. Garbage and silence both end in WaitClosed, so the server keeps the
    // connection open and the client must be the one to give up.
    void Do(PeerConnection& peer) const {
      if (act == Close) return peer.Close();
      if (act == Garbage) {
        // The last two bytes, where a frame header gives its length, announce 65535 bytes, and
        // none follow.
        peer.Send(Bytes{0x2A, 2, 0, 1, 0xFF, 0xFF});
      }
      peer.WaitClosed();
    }
  };
  // Both servers hold a reference to this one object, so it is declared before them and is changed
  // only between attempts, before Login opens a connection.
  Script script{};
  // Plays steps 2 to 4. Each reply is sent only after the client's previous data was read, so the
  // client is waiting for exactly the chosen step when the script acts.
  LoopbackPeer bos([&script](PeerConnection& peer) {
    if (script.step == 2) return script.Do(peer);
    peer.Send(Flap(1, BE(1, 4)));
    peer.ReadSome();
    if (script.step == 3) return script.Do(peer);
    peer.Send(Snac(0x01, 0x03, BE(1, 2)));
    peer.ReadSome();
    script.Do(peer);
  });
  LoopbackPeer login([&script, &bos](PeerConnection& peer) {
    if (script.step == 0) return script.Do(peer);
    peer.Send(Flap(1, BE(1, 4)));
    peer.ReadSome();
    if (script.step == 1) return script.Do(peer);
    // For steps 2 to 4 the sign-on succeeds, and the reply sends the client to the second server
    // by address, with a cookie to present there.
    const std::string address = "127.0.0.1:" + std::to_string(bos.port());
    peer.Send(Flap(4, Tlv(0x0001, Text("123456")) + Tlv(0x0005, Text(address)) +
                          Tlv(0x0006, Text("COOKIE"))));
    peer.WaitClosed();
  });
  c.ICQServer = "127.0.0.1";
  c.ICQPort = login.port();
  std::vector<uint32_t> waits;
  bot_->OnRetryScheduled = [&](uint32_t delay_ms) { waits.push_back(delay_ms); };
  const std::string login_at = "127.0.0.1:" + std::to_string(login.port());
  const std::string bos_at = "127.0.0.1:" + std::to_string(bos.port());
  auto LinesSince = [&](size_t from) {
    std::vector<std::string> out;
    const auto& lines = bot_->Log.Lines();
    for (size_t i = from; i < lines.size(); ++i) out.push_back(platform::Utf16ToUtf8(lines[i]));
    return out;
  };
  // Indexed by the step number, so the order must match the steps in Script.
  const char* steps[] = {"приветствие сервера входа", "ответ на вход", "приветствие сервера BOS",
                         "список служб (01,03)", "сообщение дня (01,13)"};
  for (int step = 0; step < 5; ++step) {
    for (Act act : {Close, Garbage, Silence}) {
      SCOPED_TRACE(std::to_string(step) + " " + std::to_string(act));
      script.step = step;
      script.act = act;
      waits.clear();
      const size_t before = bot_->Log.Lines().size();
      bot_->Life().Connect(u"123456", u"pw");
      c.Login(0, false);
      const auto start = std::chrono::steady_clock::now();
      bool watched = false;
      ASSERT_TRUE(RunLoopUntil(platform::DefaultMainLoop(), [&] {
        // No timer runs in the test: for a silent server the loop itself plays the watchdog once
        // 600 ms have passed, and `watched` keeps it from firing twice.
        if (act == Silence && !watched &&
            std::chrono::steady_clock::now() - start > std::chrono::milliseconds(600)) {
          watched = true;
          bot_->Life().WatchdogElapsed();  // what the host does when its timer fires
          bot_->WatchdogFailed();
        }
        return !waits.empty();
      })) << ::testing::PrintToString(LinesSince(before));
      const auto took = std::chrono::steady_clock::now() - start;
      // Steps 0 and 1 happen before the redirect, so their failure names the login server; the
      // later ones name the BOS server.
      const std::string at = step < 2 ? login_at : bos_at;
      const std::string where = std::string(" (шаг: ") + steps[step] + ")";
      std::string expected;
      if (act == Close) {
        expected = "Не удалось войти на сервер " + at + ": сервер закрыл соединение при входе" + where;
      } else if (act == Garbage) {
        // Only the beginning is fixed here, because the reason given for a broken frame is left
        // open.
        expected = "Не удалось войти на сервер " + at + ": ";
      } else {
        expected = "Нет ответа от " + at + " за 0,6 с" + where;
      }
      bool found = false;
      const auto& lines = bot_->Log.Lines();
      for (size_t i = before; i < lines.size(); ++i) {
        // rfind with position 0 can match only at the start of the line, which makes this a prefix
        // test.
        found = found || platform::Utf16ToUtf8(lines[i]).rfind(expected, 0) == 0;
      }
      EXPECT_TRUE(found) << expected;
      // Each round begins with a fresh Connect, so the back-off starts over: all fifteen
      // combinations wait 1000 ms, with no growth from one to the next.
      EXPECT_EQ(waits[0], 1000u) << "the back-off's first wait";
      // The watchdog is not fired for these two acts, so only the failed connection itself can
      // have scheduled the retry.
      if (act != Silence) {
        EXPECT_LT(took, std::chrono::milliseconds(1000)) << "noticed at once, not at the watchdog";
      }
      bot_->Life().Disconnect();
      bot_->StopRetrying();
    }
  }
  c.LogOff();
}

TEST(ApplyStoredSettings, TheGatewayKeepsItsDefaultUnlessGiven) {
  TICQClient client;
  ApplyStoredSettings(client, TCommandLine{});
  EXPECT_EQ(client.ICQServerViaHTTP, "http.proxy.icq.com");
  EXPECT_EQ(client.ICQPortViaHTTP, 80);
  EXPECT_EQ(client.ICQGatewayHost, "http.proxy.icq.com");
  // The same client is configured again, which shows that given options replace the defaults
  // applied before.
  TCommandLine options;
  options.GatewayHost = "127.0.0.1";
  options.GatewayPort = 8081;
  ApplyStoredSettings(client, options);
  EXPECT_EQ(client.ICQServerViaHTTP, "127.0.0.1");
  EXPECT_EQ(client.ICQPortViaHTTP, 8081);
  // The hello request names the gateway with its port unless that is 80.
  EXPECT_EQ(client.ICQGatewayHost, "127.0.0.1:8081");
  EXPECT_EQ(client.ICQServer, "login.icq.com");  // the login server is another setting
  // Port 80 is left out of the host name even when it was given explicitly, and the ":8081" from
  // the previous call must disappear.
  options.GatewayPort = 80;
  ApplyStoredSettings(client, options);
  EXPECT_EQ(client.ICQGatewayHost, "127.0.0.1");
}

TEST(ApplyStoredSettings, ProxyOffUnlessGivenAndEachSchemeMapped) {
  TICQClient direct;
  ApplyStoredSettings(direct, TCommandLine{});
  EXPECT_EQ(direct.ProxyType, P_NONE);
  EXPECT_EQ(direct.ProxyPort, 0);

  // One proxy address as given on the command line, with the client settings it must turn into.
  struct TCase {
    TProxyUrl url;
    TProxyType type;
    bool auth, resolve;
  };
  // Authentication is expected exactly where a user name is given. Resolving by the proxy is
  // expected only for Socks4a, which shares its type with Socks4 and differs by this flag alone,
  // and for Http.
  const TCase cases[] = {
      {{TProxyScheme::Socks4, "h4", 1080, ""}, P_SOCKS4, false, false},
      {{TProxyScheme::Socks4, "h4", 1080, "ident"}, P_SOCKS4, true, false},
      {{TProxyScheme::Socks4a, "tor", 9050, ""}, P_SOCKS4, false, true},
      {{TProxyScheme::Socks5, "::1", 1081, "bot"}, P_SOCKS5, true, false},
      {{TProxyScheme::Socks5, "h5", 1080, ""}, P_SOCKS5, false, false},
      {{TProxyScheme::Https, "web", 3128, ""}, P_HTTPS, false, false},
      // The gateway's requests carry absolute URLs: the proxy resolves their host.
      {{TProxyScheme::Http, "web", 3128, "bot"}, P_HTTP, true, true},
  };
  for (const TCase& c : cases) {
    TCommandLine options;
    options.Proxy = c.url;
    // A password is supplied only along with a user name, so rows without one also check that
    // ProxyPass stays empty.
    options.ProxyPassword = c.url.User.empty() ? "" : "pw";
    TICQClient client;
    ApplyStoredSettings(client, options);
    EXPECT_EQ(client.ProxyType, c.type) << c.url.Host;
    EXPECT_EQ(client.ProxyHost, c.url.Host);
    EXPECT_EQ(client.ProxyPort, c.url.Port);
    EXPECT_EQ(client.ProxyUserID, c.url.User);
    EXPECT_EQ(client.ProxyPass, options.ProxyPassword);
    EXPECT_EQ(client.ProxyAuth, c.auth) << c.url.Host;
    EXPECT_EQ(client.ProxyResolve, c.resolve) << c.url.Host;
  }
}

}  // namespace
}  // namespace bot
