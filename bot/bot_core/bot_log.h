// The bot's log of one run: the lines the window shows in its log memo and saves at close.
// Whoever shows the log (the window, the headless bot's standard output) listens to
// OnAppend. Main-thread use only.
#pragma once

#include <functional>
#include <string>

#include "bot/bot_core/working_files.h"

namespace bot {

class TBotLog {
 public:
  void Append(std::u16string line) {
    lines_.push_back(std::move(line));
    if (OnAppend) OnAppend(lines_.back());
  }
  void Clear() {
    lines_.clear();
    if (OnClear) OnClear();
  }
  const TLines& Lines() const { return lines_; }

  std::function<void(const std::u16string& line)> OnAppend;
  std::function<void()> OnClear;

 private:
  TLines lines_;
};

}  // namespace bot
