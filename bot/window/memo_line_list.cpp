/*
 * Reads go through a cached split of the memo's document, which the document's contentsChanged
 * signal marks stale, so edits by the operator and by the list itself are both picked up.
 * Appending inserts at the document's end, while deleting rewrites the whole text from the
 * shortened lines.
 */
#include "bot/window/memo_line_list.h"

#include <QTextCursor>
#include <QTextDocument>

#include "platform/codepage.h"

namespace bot {

std::u16string MemoText(const QPlainTextEdit& memo) {
  // The raw text: toPlainText would turn non-breaking spaces into spaces. Only the block
  // and line separators become line breaks.
  QString text = memo.document()->toRawText();
  for (QChar& c : text) {
    const char16_t u = c.unicode();
    if (u == QChar::ParagraphSeparator || u == QChar::LineSeparator || u == 0xFDD0 || u == 0xFDD1)
      c = u'\n';
  }
  return text.toStdU16String();
}

TLines MemoLines(const QPlainTextEdit& memo) {
  return SplitLines(MemoText(memo));
}

void SetMemoLines(QPlainTextEdit& memo, const TLines& lines) {
  QString text;
  for (const auto& line : lines) {
    text += QString::fromStdU16String(line);
    text += u'\n';
  }
  memo.setPlainText(text);
}

TMemoLineList::TMemoLineList(QPlainTextEdit& memo) : memo_(memo) {
  changed_ = QObject::connect(memo_.document(), &QTextDocument::contentsChanged,
                              [this] { cache_valid_ = false; });
}

// The memo may outlive the list (the window frees its child widgets last).
TMemoLineList::~TMemoLineList() {
  QObject::disconnect(changed_);
}

const TLines& TMemoLineList::Lines() const {
  if (!cache_valid_) {
    cache_ = MemoLines(memo_);
    cache_valid_ = true;
  }
  return cache_;
}

std::string TMemoLineList::Line(size_t i) const {
  const TLines& lines = Lines();
  // An index past the end gives the same empty string as a blank line; only Count tells them
  // apart.
  return i < lines.size() ? platform::Utf16ToCp1251(lines[i]) : std::string();
}

void TMemoLineList::Append(const std::string& line) {
  const QString text = memo_.toPlainText();
  QString add;
  // Text typed without a final break gets one first, or the new line would join the last: "a" plus
  // "b" becomes "a\nb\n".
  if (!text.isEmpty() && !text.endsWith(u'\n')) add += u'\n';
  add += QString::fromStdU16String(platform::Cp1251ToUtf16(line));
  add += u'\n';
  QTextCursor cursor(memo_.document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(add);
}

void TMemoLineList::Delete(size_t i) {
  TLines lines = Lines();
  if (i >= lines.size()) return;
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
  SetMemoLines(memo_, lines);
}

size_t TMemoLineList::IndexOf(std::string_view text) const {
  const TLines& lines = Lines();
  // Compared in UTF-16, so a memo character outside code page 1251 cannot match through a lossy
  // conversion. The match is exact, and the first of several duplicates wins.
  const std::u16string wanted = platform::Cp1251ToUtf16(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == wanted) return i;
  }
  return npos;
}

}  // namespace bot
