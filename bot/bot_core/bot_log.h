// The bot's log of one run. Each line goes, as it is logged, to the run's log file (once the
// start has opened it) and to whoever shows the log (the window, the headless bot's standard
// output), who listen to OnAppend. Only a bounded tail of the latest lines stays in memory,
// so a busy bot does not grow with its log. Main-thread use only.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "bot/bot_core/run_log_file.h"
#include "bot/bot_core/working_files.h"

namespace bot {

class TBotLog {
 public:
  // The tail kept in memory: at most this many lines, and no line beyond the characters.
  static constexpr size_t kTailLines = 500;
  static constexpr size_t kTailChars = 512 * 1024;

  void Append(std::u16string line) {
    if (file_ != nullptr) file_->Append(line);
    tail_chars_ += line.size();
    lines_.push_back(std::move(line));
    TrimTail();
    if (OnAppend) OnAppend(lines_.back());
  }
  void Clear() {
    lines_.clear();
    tail_chars_ = 0;
    if (OnClear) OnClear();
  }
  // The latest lines, oldest first (the newest always among them).
  const TLines& Lines() const { return lines_; }
  // Where each appended line is also written (null: nowhere). The file outlives its use here.
  void WriteTo(TRunLogFile* file) { file_ = file; }

  std::function<void(const std::u16string& line)> OnAppend;
  std::function<void()> OnClear;

 private:
  void TrimTail() {
    // Old lines go in batches, so a long run moves each line once, not once per append.
    if (lines_.size() <= 2 * kTailLines && tail_chars_ <= 2 * kTailChars) return;
    size_t drop = 0;
    size_t chars = tail_chars_;
    while (drop + 1 < lines_.size() && (lines_.size() - drop > kTailLines || chars > kTailChars)) {
      chars -= lines_[drop].size();
      ++drop;
    }
    lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(drop));
    tail_chars_ = chars;
  }

  TLines lines_;
  size_t tail_chars_ = 0;
  TRunLogFile* file_ = nullptr;
};

}  // namespace bot
