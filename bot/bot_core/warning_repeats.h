// Keeps a flood of one warning out of the log: the first of a kind is logged, the repeats in
// the minute after it are counted, and the next one after that minute is logged with the
// count. A warning's kind is its text up to the first " (" or ":" ("Send queue full").
// Pure; the caller gives the time in milliseconds and writes the lines.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bot {

class TWarningRepeats {
 public:
  static constexpr uint64_t kQuietMs = 60000;

  // The line to log for this warning now (`line` itself, or with the count of the repeats
  // held back since the last one of its kind), or nothing while the kind is quiet.
  std::optional<std::u16string> Admit(std::string_view text, std::u16string line, uint64_t now_ms);
  // The counts still held back, one line each, and forgets them (at a session's end).
  std::vector<std::u16string> Flush();

  // "13 300": digits in groups of three.
  static std::u16string Count(uint64_t n);

 private:
  struct TKind {
    uint64_t logged_ms = 0;
    uint64_t held = 0;
    std::u16string last;  // the last line held back
  };
  static std::u16string WithCount(const std::u16string& line, uint64_t held);
  std::map<std::string, TKind> kinds_;
};

}  // namespace bot
