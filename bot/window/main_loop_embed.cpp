#include "bot/window/main_loop_embed.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

namespace bot {

TMainLoopEmbed::TMainLoopEmbed(platform::TMainLoop& loop, QObject* parent)
    : QObject(parent), loop_(loop) {
  loop_.BindToCurrentThread();
  if (loop_.WakeFd() >= 0) {
    notifier_ = new QSocketNotifier(loop_.WakeFd(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { RunPending(); });
  }
  deadline_.setSingleShot(true);
  connect(&deadline_, &QTimer::timeout, this, [this] { RunPending(); });
  // Timers added from Qt handlers (a Login from a button, say) do not wake the descriptor,
  // so the deadline is looked at again each time Qt is about to block.
  if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { Rearm(); });
  }
  Rearm();
}

void TMainLoopEmbed::RunPending() {
  loop_.RunPending();
  Rearm();
}

void TMainLoopEmbed::Rearm() {
  const int next = loop_.NextTimeoutMs();
  if (next < 0) {
    deadline_.stop();
    return;
  }
  // Re-arming an active timer only when the deadline moves keeps aboutToBlock cheap.
  if (!deadline_.isActive() || deadline_.remainingTime() > next) deadline_.start(next);
}

}  // namespace bot
