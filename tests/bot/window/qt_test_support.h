// Shared pieces of the window tests: one offscreen QApplication for the whole binary with
// the library's main loop embedded, a throw-away working folder, and a helper that answers
// the message box an action opens and reports what it showed.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <functional>
#include <string>

namespace bot::testing {

// Creates the application on first use (offscreen unless a platform is named).
QApplication& App();

// Runs Qt's events until `done` holds or `timeout_ms` passes; true when it held.
bool SpinUntil(const std::function<bool()>& done, int timeout_ms = 5000);

struct TBoxSeen {
  bool Shown = false;
  int Count = 0;  // every box the action opened; the fields below are the first one's
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  QString Title, Text;
  QMessageBox::StandardButtons Buttons;
};

// Runs `action`; each modal message box it opens is counted and closed with its default
// button, and the first one is read.
TBoxSeen AnswerMessageBox(const std::function<void()>& action);

class TTempFolder {
 public:
  TTempFolder();
  ~TTempFolder();
  const std::string& Path() const { return path_; }
  std::string Read(const std::string& relative) const;
  void Write(const std::string& relative, const std::string& bytes) const;
  bool Exists(const std::string& relative) const;

 private:
  std::string path_;
};

}  // namespace bot::testing
