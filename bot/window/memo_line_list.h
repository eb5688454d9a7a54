// A memo seen as a line list: the chat room reads and changes the window's memos through it,
// so the room always works on what the operator sees and edits. A memo's lines are its text
// split at line breaks; a break after the last line starts no further line, and a list line
// is kept in the memo followed by a break. Lines cross as code page 1251. Main thread only.
#pragma once

#include <QPlainTextEdit>

#include "bot/bot_core/working_files.h"
#include "bot/engine/line_list.h"

namespace bot {

// The memo's text as UTF-16 with '\n' between lines, every other character as typed.
std::u16string MemoText(const QPlainTextEdit& memo);
// The memo's lines as UTF-16.
TLines MemoLines(const QPlainTextEdit& memo);
// Replaces the memo's text with the lines, each followed by a break.
void SetMemoLines(QPlainTextEdit& memo, const TLines& lines);

class TMemoLineList : public TLineList {
 public:
  // `memo` must outlive the list.
  explicit TMemoLineList(QPlainTextEdit& memo);
  ~TMemoLineList() override;
  TMemoLineList(const TMemoLineList&) = delete;
  TMemoLineList& operator=(const TMemoLineList&) = delete;

  size_t Count() const override { return Lines().size(); }
  std::string Line(size_t i) const override;
  void Append(const std::string& line) override;
  void Delete(size_t i) override;
  size_t IndexOf(std::string_view text) const override;

 private:
  // The split text, kept until the memo changes.
  const TLines& Lines() const;

  QPlainTextEdit& memo_;
  QMetaObject::Connection changed_;
  mutable TLines cache_;
  mutable bool cache_valid_ = false;
};

}  // namespace bot
