/*
 * Supplies the default joining and searching of lines through the virtual Count and Line, plus the
 * in-memory list's deletion and search.
 */
#include "bot/engine/line_list.h"

std::string TLineList::Text() const {
  std::string text;
  const size_t n = Count();
  for (size_t i = 0; i < n; ++i) {
    if (i) text += "\r\n";
    text += Line(i);
  }
  return text;
}

size_t TLineList::IndexOf(std::string_view text) const {
  const size_t n = Count();
  for (size_t i = 0; i < n; ++i) {
    if (Line(i) == text) return i;
  }
  return npos;
}

void TStringLineList::Delete(size_t i) {
  if (i < lines_.size()) lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
}

// Compares the stored strings in place, where the base version builds a string through Line for
// every index.
size_t TStringLineList::IndexOf(std::string_view text) const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i] == text) return i;
  }
  return npos;
}
