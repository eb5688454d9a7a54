/*
 * Stores UTF-16 and converts on every call, so each Line result is a fresh string that later
 * appends or deletes cannot invalidate.
 */
#include "bot/app/line_lists.h"

#include "platform/codepage.h"

namespace bot {

std::string TTextLineList::Line(size_t i) const {
  return i < lines_.size() ? platform::Utf16ToCp1251(lines_[i]) : std::string();
}

void TTextLineList::Append(const std::string& line) {
  lines_.push_back(platform::Cp1251ToUtf16(line));
}

void TTextLineList::Delete(size_t i) {
  // An index at or past the end is ignored, since erasing there would be undefined behaviour.
  if (i < lines_.size()) lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
}

std::string TLogLineList::Line(size_t i) const {
  const TLines& lines = log_.Lines();
  return i < lines.size() ? platform::Utf16ToCp1251(lines[i]) : std::string();
}

void TLogLineList::Append(const std::string& line) {
  log_.Append(platform::Cp1251ToUtf16(line));
}

}  // namespace bot
