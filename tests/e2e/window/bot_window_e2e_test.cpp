// The bot's window with its real client against the local OSCAR test server, under Qt's
// offscreen platform: "Подключиться" takes it to "Режим OnLine" and "Отключиться" back.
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
using bot::testing::SpinUntil;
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

}  // namespace
