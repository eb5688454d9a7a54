// Renders the bot's window into a PNG for the README: window_screenshot OUT.png [TAB].
// Runs against a throw-away working folder so no real lists are read. Meant for xvfb-run.
#include <QApplication>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "bot/window/main_window.h"
#include "tests/bot/recording_client.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT.png [TAB]\n", argv[0]);
    return 2;
  }
  QApplication app(argc, argv);
  QTemporaryDir dir;
  // A client that logs in at once, so the picture shows the window online.
  bot::TRecordingClient client;
  client.logged_in = true;
  bot::TFormOptions options;
  options.Client = &client;
  options.CommandLine.WorkDir = dir.path().toStdString();
  options.CommandLine.Uin = "123456789";
  options.Password = "password";
  bot::TForm1 form(options);
  form.Button1Click();
  form.ICQClient1Login(&form.ICQClient1);
  form.ICQClient1MessageRecv(&form.ICQClient1, "/\xC2\xEE\xE9\xF2\xE8 \xC2\xE0\xF1\xFF",
                             "234567890");
  form.ICQClient1MessageRecv(&form.ICQClient1, "\xCF\xF0\xE8\xE2\xE5\xF2 \xE2\xF1\xE5\xEC!",
                             "234567890");
  if (argc > 2) form.PageControl1->setCurrentIndex(std::atoi(argv[2]));
  form.show();
  int status = 1;
  QTimer::singleShot(500, [&] {
    status = form.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
    form.ICQClient1.OnLogin = nullptr;
    app.quit();
  });
  app.exec();
  return status;
}
