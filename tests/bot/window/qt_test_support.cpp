/*
 * Gives the window tests one shared QApplication joined to the platform main loop, and helpers
 * built on it. SpinUntil and AnswerMessageBox both rely on Qt delivering events, so App has to run
 * before them. TTempFolder stands apart: it creates a unique folder, resolves relative names
 * inside it and removes it when destroyed.
 */
#include "tests/bot/window/qt_test_support.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bot/window/main_loop_embed.h"
#include "platform/files.h"
#include "platform/main_loop.h"

namespace bot::testing {

QApplication& App() {
  static QApplication* app = [] {
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // QApplication keeps using argc and argv for its whole life, so both are static.
    static int argc = 1;
    static char name[] = "window_tests";
    static char* argv[] = {name, nullptr};
    platform::TMainLoop& loop = platform::DefaultMainLoop();
    auto* a = new QApplication(argc, argv);
    a->setQuitOnLastWindowClosed(false);
    new TMainLoopEmbed(loop, a);
    return a;
  }();
  return *app;
}

bool SpinUntil(const std::function<bool()>& done, int timeout_ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeout_ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

TBoxSeen AnswerMessageBox(const std::function<void()>& action) {
  TBoxSeen seen;
  QTimer poll;
  poll.setInterval(5);
  // A modal box holds action in a nested event loop; this timer still fires there, so it must be
  // started first.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    if (++seen.Count == 1) {
      seen.Shown = true;
      seen.Icon = box->icon();
      seen.Title = box->windowTitle();
      seen.Text = box->text();
      seen.Buttons = box->standardButtons();
    }
    if (QAbstractButton* button = box->defaultButton()) {
      button->click();
    } else {
      box->done(0);
    }
  });
  poll.start();
  action();
  poll.stop();
  return seen;
}

TTempFolder::TTempFolder() {
  // mkdtemp overwrites the six X characters in place, so it needs a writable buffer.
  std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-win-XXXXXX").string();
  path_ = ::mkdtemp(tmpl.data());
}

TTempFolder::~TTempFolder() {
  std::filesystem::remove_all(path_);
}

std::string TTempFolder::Read(const std::string& relative) const {
  std::string bytes;
  platform::ReadFile(path_ + "/" + relative, bytes);
  return bytes;
}

void TTempFolder::Write(const std::string& relative, const std::string& bytes) const {
  // The temporary stream closes at the end of the statement, so a following Read sees the bytes.
  std::ofstream(path_ + "/" + relative, std::ios::binary) << bytes;
}

bool TTempFolder::Exists(const std::string& relative) const {
  return std::filesystem::exists(path_ + "/" + relative);
}

}  // namespace bot::testing
