// Renders the bot's window into a PNG for the README: window_screenshot OUT.png [TAB].
// Runs against a throw-away working folder so no real lists are read. Meant for xvfb-run.
#include <QApplication>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "bot/window/main_window.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT.png [TAB]\n", argv[0]);
    return 2;
  }
  QApplication app(argc, argv);
  QTemporaryDir dir;
  bot::TFormOptions options;
  options.CommandLine.WorkDir = dir.path().toStdString();
  options.CommandLine.Uin = "123456789";
  options.Password = "password";
  bot::TForm1 form(options);
  form.Memo1->appendPlainText(QString::fromUtf8("Соединение с сервером..."));
  form.Memo1->appendPlainText(QString::fromUtf8("Соединение с сервером установлено."));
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
