// Line lists (the chat room's view of a text) over the bot's own holders: a UTF-16 text such
// as the headless bot keeps in place of a memo, and the run's log. Lines cross as code page
// 1251, the room's text type. Main-thread use only.
#pragma once

#include "bot/bot_core/bot_log.h"
#include "bot/bot_core/working_files.h"
#include "bot/engine/line_list.h"

namespace bot {

class TTextLineList : public TLineList {
 public:
  size_t Count() const override { return lines_.size(); }
  std::string Line(size_t i) const override;
  void Append(const std::string& line) override;
  void Delete(size_t i) override;

  const TLines& Lines() const { return lines_; }
  void SetLines(TLines lines) { lines_ = std::move(lines); }

 private:
  TLines lines_;
};

// Appends go to the log (and so to whoever shows it); the room never deletes log lines,
// and Delete does nothing.
class TLogLineList : public TLineList {
 public:
  explicit TLogLineList(TBotLog& log) : log_(log) {}

  size_t Count() const override { return log_.Lines().size(); }
  std::string Line(size_t i) const override;
  void Append(const std::string& line) override;
  void Delete(size_t) override {}

 private:
  TBotLog& log_;
};

}  // namespace bot
