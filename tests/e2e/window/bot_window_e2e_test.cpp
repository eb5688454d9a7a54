// The bot's window with its real client against the local OSCAR test server, under Qt's
// offscreen platform: "Подключиться" takes it to "Режим OnLine" and "Отключиться" back; a
// server that goes away is waited for and reconnected to; a wrong password gives one message
// and a usable form.
#include <gtest/gtest.h>

#include <QApplication>
#include <QString>
#include <memory>

#include "bot/window/main_window.h"
#include "tests/bot/window/qt_test_support.h"
#include "tests/support/oscar_test_server.h"

namespace {

using bot::TForm1;
using bot::TFormOptions;
using bot::testing::AnswerMessageBox;
using bot::testing::SpinUntil;
using bot::testing::TBoxSeen;
using velmora_test::TOscarTestServer;

QString U8(const char* text) {
  return QString::fromUtf8(text);
}

// Runs Qt's events (and with them the embedded main loop) for the server's waits.
void PumpQt() {
  QApplication::processEvents(QEventLoop::AllEvents, 20);
}

TEST(BotWindowE2E, ConnectReachesOnlineAgainstTheTestServer) {
  bot::testing::App();
  TOscarTestServer server;
  ASSERT_EQ(server.Start(), "");
  bot::testing::TTempFolder dir;
  TFormOptions options;
  options.CommandLine.WorkDir = dir.Path();
  options.CommandLine.ServerHost = server.Host();
  options.CommandLine.ServerPort = server.LoginPort();
  auto form = std::make_unique<TForm1>(options);
  TForm1& w = *form;
  w.Edit1->setText(QString::number(TOscarTestServer::kBotUIN));
  w.Edit2->setText(QString::fromUtf8(TOscarTestServer::kBotPassword));

  w.Button1->click();
  ASSERT_TRUE(SpinUntil([&] { return w.Label3->text() == U8("Режим OnLine"); }, 10000))
      << w.Label3->text().toStdString() << "\n"
      << server.ErrorOutput();
  EXPECT_TRUE(w.ICQClient1.LoggedIn());
  EXPECT_EQ(w.Button1->text(), U8("Отключиться"));
  // The bot announced its identity after login: the status and capabilities came again.
  EXPECT_NE(server.WaitLog(R"({"server": "bos", "dir": "in", "snac": "13,07"})", 5000, 0, PumpQt),
            "");

  w.Button1->click();
  EXPECT_EQ(w.Label3->text(), U8("Режим OffLine"));
  EXPECT_FALSE(w.ICQClient1.LoggedIn());
  EXPECT_NE(server.WaitLog(R"({"event": "offline", "uin": "100100"})", 5000, 0, PumpQt), "");
  form.reset();
}

// A window on the server's login port with short waits between reconnects.
std::unique_ptr<TForm1> OpenOn(const TOscarTestServer& server, const bot::testing::TTempFolder& dir,
                               const char* password) {
  TFormOptions options;
  options.CommandLine.WorkDir = dir.Path();
  options.CommandLine.ServerHost = server.Host();
  options.CommandLine.ServerPort = server.LoginPort();
  options.Backoff.FirstMs = 200;
  options.Backoff.CapMs = 1000;
  options.Timings.WatchdogMs = 3000;
  auto form = std::make_unique<TForm1>(options);
  form->Edit1->setText(QString::number(TOscarTestServer::kBotUIN));
  form->Edit2->setText(QString::fromUtf8(password));
  return form;
}

TEST(BotWindowE2E, AServerThatWentAwayIsShownAndReconnectedTo) {
  bot::testing::App();
  auto server = std::make_unique<TOscarTestServer>();
  ASSERT_EQ(server->Start(), "");
  const uint16_t port = server->LoginPort();
  bot::testing::TTempFolder dir;
  auto form = OpenOn(*server, dir, TOscarTestServer::kBotPassword);
  TForm1& w = *form;
  w.Button1->click();
  ASSERT_TRUE(SpinUntil([&] { return w.Label3->text() == U8("Режим OnLine"); }, 10000))
      << w.Label3->text().toStdString();

  server.reset();  // killed: its connections close
  EXPECT_TRUE(SpinUntil([&] { return w.Label3->text().startsWith(U8("Переподключение через ")); },
                        5000))
      << w.Label3->text().toStdString();
  EXPECT_TRUE(w.Memo1->toPlainText().contains(U8("Сессия с сервером потеряна")));
  EXPECT_EQ(w.Button1->text(), U8("Отключиться"));

  // Back on the same port: the window logs in again by itself.
  server = std::make_unique<TOscarTestServer>();
  ASSERT_EQ(server->Start({"--login-port", std::to_string(port)}), "");
  EXPECT_TRUE(SpinUntil([&] { return w.Label3->text() == U8("Режим OnLine"); }, 10000))
      << w.Label3->text().toStdString() << "\n"
      << w.Memo1->toPlainText().toStdString();
  EXPECT_TRUE(w.ICQClient1.LoggedIn());
  form.reset();
}

TEST(BotWindowE2E, AWrongPasswordGivesOneMessageAndAUsableForm) {
  bot::testing::App();
  TOscarTestServer server;
  ASSERT_EQ(server.Start(), "");
  bot::testing::TTempFolder dir;
  auto form = OpenOn(server, dir, "wrong");
  TForm1& w = *form;
  TBoxSeen box = AnswerMessageBox([&] {
    w.Button1->click();
    SpinUntil([&] { return w.Lifecycle().State() == bot::TBotState::Offline; }, 10000);
    SpinUntil([] { return false; }, 3500);  // past the watchdog's time: no late dialog
  });
  EXPECT_EQ(box.Count, 1) << box.Text.toStdString();
  EXPECT_EQ(box.Icon, QMessageBox::Warning);
  EXPECT_TRUE(box.Text.startsWith(U8("Не удалось войти на сервер"))) << box.Text.toStdString();
  EXPECT_EQ(w.Button1->text(), U8("Подключиться"));
  EXPECT_EQ(w.Label3->text(), U8("Режим OffLine"));
  EXPECT_TRUE(w.Edit1->isEnabled());
  EXPECT_TRUE(w.Edit2->isEnabled());
  // One try only: the refusal is not retried.
  EXPECT_EQ(w.Memo1->toPlainText().count(U8("Соединение с сервером...")), 1);
  form.reset();
}

}  // namespace
