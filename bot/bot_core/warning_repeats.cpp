/*
 * Thins out repeated warnings by keeping, for each kind, the time it was last logged and what was
 * held back since. Admit logs, holds or logs with a count; Flush empties the store at the end, so
 * the next warning of any kind is logged at once.
 */
#include "bot/bot_core/warning_repeats.h"

#include <utility>

namespace bot {

std::u16string TWarningRepeats::Count(uint64_t n) {
  const std::string digits = std::to_string(n);
  std::u16string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // For 13300, five digits, the space falls before index 2, where three digits remain: "13 300".
    if (i != 0 && (digits.size() - i) % 3 == 0) out += u' ';
    out += static_cast<char16_t>(digits[i]);
  }
  return out;
}

std::u16string TWarningRepeats::WithCount(const std::u16string& line, uint64_t held) {
  return line + u" (ещё " + Count(held) + u" раз за последнюю минуту)";
}

std::optional<std::u16string> TWarningRepeats::Admit(std::string_view text, std::u16string line,
                                                     uint64_t now_ms) {
  // npos is the largest size_t, so the minimum picks the mark that was found; with neither, the
  // whole text is the kind.
  const size_t end = std::min(text.find(" ("), text.find(':'));
  const std::string kind(text.substr(0, end));
  const auto found = kinds_.find(kind);
  if (found == kinds_.end()) {
    kinds_[kind] = TKind{now_ms, 0, {}};
    return line;
  }
  TKind& k = found->second;
  if (now_ms - k.logged_ms < kQuietMs) {
    // logged_ms stays as it was, so repeats do not prolong the quiet minute.
    ++k.held;
    k.last = std::move(line);
    return std::nullopt;
  }
  const uint64_t held = k.held;
  k = TKind{now_ms, 0, {}};
  return held == 0 ? line : WithCount(line, held);
}

std::vector<std::u16string> TWarningRepeats::Flush() {
  std::vector<std::u16string> out;
  for (const auto& [kind, k] : kinds_) {
    if (k.held == 1) out.push_back(k.last);
    // The last held line stands for itself, so five held back give that line with a count of 4.
    if (k.held > 1) out.push_back(WithCount(k.last, k.held - 1));
  }
  kinds_.clear();
  return out;
}

}  // namespace bot
