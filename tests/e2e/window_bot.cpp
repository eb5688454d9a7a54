// The bot's window for the whole-system tests: the real TForm1 with its client, room and
// working files, under whatever Qt platform the environment names (offscreen in the tests),
// its controls worked from standard input the way the operator works them. Arguments are the
// program's own (--server, --uin, --workdir, --password-file; the password also from
// VELMORA_PASSWORD). Prints "ready" once the window is shown, then mirrors every line the
// window's log shows as "log <line>". Commands, one per line (UTF-8):
//   click Button1 | Button2 | Button3    press that button
//   status N                             choose item N of the status drop-down
//   xstatus N TEXT                       choose item N of the extended-status drop-down and
//                                        type TEXT into its memo (then "click Button2")
//   check CheckBox1 | CheckBox2          click that check box
//   stats                                "stats" and Edit3..Edit7, tab separated
//   state                                "state", Label3 and Button1's caption, tab separated
//   close                                the window's close steps, then the program ends
// Every command is answered by one line; an unknown one by "error <command>". The end of
// standard input, SIGINT and SIGTERM close the window too.
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QSocketNotifier>
#include <QTextBlock>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "bot/bot_core/command_line.h"
#include "bot/bot_core/stop_signals.h"
#include "bot/window/main_loop_embed.h"
#include "bot/window/main_window.h"
#include "platform/main_loop.h"

namespace {

void Say(const QString& line) {
  std::cout << line.toStdString() << std::endl;
}

// Prints the lines the log memo gained since the last call.
class TLogMirror {
 public:
  explicit TLogMirror(QPlainTextEdit& memo) : memo_(memo) {}

  void Update() {
    QTextDocument* doc = memo_.document();
    const int count = doc->blockCount();
    if (count == 1 && doc->firstBlock().text().isEmpty()) {
      printed_ = 0;  // cleared
      return;
    }
    if (count < printed_) printed_ = 0;
    for (int i = printed_; i < count; ++i)
      Say(QStringLiteral("log ") + doc->findBlockByNumber(i).text());
    printed_ = count;
  }

 private:
  QPlainTextEdit& memo_;
  int printed_ = 0;
};

class TCommands {
 public:
  explicit TCommands(bot::TForm1& form) : form_(form) {}

  void Run(const QString& line) {
    const QString command = line.section(u' ', 0, 0);
    const QString arg = line.section(u' ', 1);
    if (command == u"click") {
      QAbstractButton* button = arg == u"Button1"   ? form_.Button1
                                : arg == u"Button2" ? form_.Button2
                                : arg == u"Button3" ? form_.Button3
                                                    : nullptr;
      if (!button) return Error(line);
      button->click();
      Say(QStringLiteral("ok"));
    } else if (command == u"check") {
      QAbstractButton* box = arg == u"CheckBox1"   ? form_.CheckBox1
                             : arg == u"CheckBox2" ? form_.CheckBox2
                                                   : nullptr;
      if (!box) return Error(line);
      box->click();
      Say(QStringLiteral("ok"));
    } else if (command == u"status") {
      bool number = false;
      const int index = arg.toInt(&number);
      if (!number || index < 0 || index >= form_.ComboBox2->count()) return Error(line);
      // What choosing an item from the open list does.
      form_.ComboBox2->setCurrentIndex(index);
      emit form_.ComboBox2->activated(index);
      Say(QStringLiteral("ok"));
    } else if (command == u"xstatus") {
      bool number = false;
      const int index = arg.section(u' ', 0, 0).toInt(&number);
      if (!number || index < -1 || index >= form_.ComboBox1->count()) return Error(line);
      form_.ComboBox1->setCurrentIndex(index);
      form_.Memo2->setPlainText(arg.section(u' ', 1));
      Say(QStringLiteral("ok"));
    } else if (command == u"stats") {
      Say(QStringList{QStringLiteral("stats"), form_.Edit3->text(), form_.Edit4->text(),
                      form_.Edit5->text(), form_.Edit6->text(), form_.Edit7->text()}
              .join(u'\t'));
    } else if (command == u"state") {
      Say(QStringList{QStringLiteral("state"), form_.Label3->text(), form_.Button1->text()}.join(
          u'\t'));
    } else if (command == u"close") {
      Say(QStringLiteral("ok"));
      form_.close();
    } else {
      Error(line);
    }
  }

 private:
  static void Error(const QString& line) { Say(QStringLiteral("error ") + line); }

  bot::TForm1& form_;
};

}  // namespace

int main(int argc, char** argv) {
  bot::BlockStopSignals();
  const bot::TCommandLineResult parsed =
      bot::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.Ok || parsed.Options.Headless) {
    std::cerr << "window_bot: " << (parsed.Ok ? "--headless is not for the window" : parsed.Error)
              << "\n";
    return 2;
  }
  bot::TCommandLine command_line = parsed.Options;
  std::string password, error;
  if (!bot::TakeStartSettings(command_line, password, error)) {
    std::cerr << "window_bot: " << error << "\n";
    return 2;
  }

  platform::TMainLoop& loop = platform::DefaultMainLoop();
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  bot::TMainLoopEmbed embed(loop);

  bot::TFormOptions options;
  options.CommandLine = command_line;
  options.Password = password;
  bot::TForm1 form(options);
  QObject::connect(&form, &bot::TForm1::Closed, &app, &QCoreApplication::quit,
                   Qt::QueuedConnection);
  if (!form.StartConsole(error)) {
    std::cerr << "window_bot: " << error << "\n";
    return 2;
  }

  TLogMirror mirror(*form.Memo1);
  QObject::connect(form.Memo1, &QPlainTextEdit::textChanged, &form, [&mirror] { mirror.Update(); });
  mirror.Update();

  TCommands commands(form);
  std::string pending;
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &form, [&] {
    char buf[4096];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
      input.setEnabled(false);
      form.close();
      return;
    }
    pending.append(buf, static_cast<size_t>(n));
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      QString line = QString::fromUtf8(pending.data(), static_cast<int>(end));
      pending.erase(0, end + 1);
      if (line.endsWith(u'\r')) line.chop(1);
      commands.Run(line);
    }
  });

  bot::TStopSignals stop_signals;
  stop_signals.Start([&form](int) {
    QMetaObject::invokeMethod(
        &form, [&form] { form.close(); }, Qt::QueuedConnection);
  });
  form.show();
  Say(QStringLiteral("ready"));
  const int status = app.exec();
  stop_signals.Stop();
  return status;
}
