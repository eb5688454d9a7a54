// Runs the library's main loop inside Qt's: the loop's wake-up descriptor is watched by a
// QSocketNotifier and its next timer deadline by a single-shot QTimer, re-armed whenever Qt
// is about to wait. So posted calls, synchronized calls from socket threads and the
// client's timers all run on the window's thread between Qt events, without polling.
// Create on the thread that owns the loop, after the QApplication.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include "platform/main_loop.h"

namespace bot {

class TMainLoopEmbed : public QObject {
  Q_OBJECT
 public:
  explicit TMainLoopEmbed(platform::TMainLoop& loop, QObject* parent = nullptr);

  // Runs what is due now and re-arms the deadline timer.
  void RunPending();

 private:
  void Rearm();

  platform::TMainLoop& loop_;
  QSocketNotifier* notifier_ = nullptr;
  QTimer deadline_;
};

}  // namespace bot
