#include "bot/window/run_window.h"

#include <signal.h>

#include <QApplication>
#include <cstdlib>
#include <iostream>

#include "bot/bot_core/stop_signals.h"
#include "bot/window/main_loop_embed.h"
#include "bot/window/main_window.h"
#include "platform/main_loop.h"

namespace bot {

bool DisplayAvailable() {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

int RunWindow(int& argc, char** argv, const TCommandLine& options, const std::string& password,
              TBotTimings timings, TBackoffSettings backoff) {
  platform::TMainLoop& loop = platform::DefaultMainLoop();
  QApplication app(argc, argv);
  // The program ends with the close steps, not when the last visible window goes away
  // (closing a message box while the main window is hidden in the tray must not end it).
  app.setQuitOnLastWindowClosed(false);
  TMainLoopEmbed embed(loop);

  TFormOptions form_options;
  form_options.CommandLine = options;
  form_options.Password = password;
  form_options.Timings = timings;
  form_options.Backoff = backoff;
  TForm1 form(form_options);
  QObject::connect(&form, &TForm1::Closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
  std::string error;
  if (!form.StartConsole(error)) {
    std::cerr << "velmora-bot: " << error << std::endl;
    return kExitUsage;
  }

  TStopSignals stop_signals;
  stop_signals.Start([&form](int signo) {
    QMetaObject::invokeMethod(
        &form,
        [&form, signo] {
          if (signo == SIGHUP) {
            form.ReloadTexts();
          } else {
            form.close();
          }
        },
        Qt::QueuedConnection);
  });
  form.show();
  // Given the UIN and a password, the window connects at once, as if "Подключиться" were pressed.
  if (options.Uin && !password.empty()) form.Button1Click();
  const int status = app.exec();
  stop_signals.Stop();
  return status;
}

}  // namespace bot
