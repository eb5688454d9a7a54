// Rich text to plain text. Groups are walked with an explicit stack rather than recursion, so
// nesting as deep as the text allows costs heap, never the thread's stack; all text goes to
// one output in order, so the work stays linear in the length of the text.
#include <string>
#include <vector>

#include "icq/works/num_helpers.h"
#include "icq/works/text_conv.h"

namespace {

bool IsLower(char c) {
  return c >= 'a' && c <= 'z';
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A backslash escapes the one character after it, so "\}" does not count while "\\}" closes a
// group. Counting stops as soon as a group closes that was never opened.
bool BracesBalance(const std::string& s) {
  long depth = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '{') {
      ++depth;
    } else if (s[i] == '}') {
      if (--depth < 0) return false;
    }
  }
  return depth == 0;
}

class TRtfParser {
 public:
  explicit TRtfParser(const std::string& s) : s_(s) {}

  // The text of the group that opens at the first character; whatever follows its closing
  // brace is ignored. Groups still open at the end of the text end there.
  std::string Run() {
    Open();
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c == '}') {
        ++pos_;
        if (Close()) return std::move(out_);
      } else if (c == '{') {
        Open();
      } else if (c == '\\') {
        if (Escape()) return std::move(out_);
      } else {
        out_ += c;
        ++pos_;
      }
    }
    while (!Close()) {
    }
    return std::move(out_);
  }

 private:
  struct TGroup {
    size_t start = 0;  // where the group's text begins in out_
    // A control word directly followed by a group waits here for that group to end; the
    // group's text is discarded and the word then finishes.
    bool word_pending = false;
    std::string word;
    std::string param;
  };

  void Open() {
    groups_.emplace_back();
    groups_.back().start = out_.size();
    ++pos_;  // the "{"
  }

  // Ends the innermost group; its text stays unless it belongs to a pending control word.
  // True once the outermost group has ended.
  bool Close() {
    const size_t start = groups_.back().start;
    groups_.pop_back();
    if (groups_.empty()) return true;
    TGroup& parent = groups_.back();
    if (parent.word_pending) {
      out_.resize(start);
      parent.word_pending = false;
      const std::string word = std::move(parent.word);
      const std::string param = std::move(parent.param);
      FinishWord(word, param);
    }
    return false;
  }

  // At a backslash. True once the outermost group has ended.
  bool Escape() {
    ++pos_;
    if (pos_ >= s_.size()) return false;  // a lone backslash at the end
    const char c = s_[pos_];
    if (c == '\'') {
      ++pos_;
      // Only hex digits are taken, so an escape cut short never swallows a brace.
      const size_t from = pos_;
      while (pos_ < s_.size() && pos_ - from < 2 && IsHexDigit(s_[pos_])) ++pos_;
      if (pos_ > from) {
        out_ += static_cast<char>(HexTextToInt(std::string_view(s_).substr(from, pos_ - from)));
      }
    } else if (c == '*') {
      ++pos_;
      SkipRestOfGroup();
      return Close();
    } else if (c == '~') {
      out_ += ' ';
      ++pos_;
    } else if (IsLower(c)) {
      ControlWord();
    } else {
      out_ += c;
      ++pos_;
    }
    return false;
  }

  // Moves past the closing brace of the current group, counting nested groups.
  void SkipRestOfGroup() {
    long depth = 1;
    while (pos_ < s_.size()) {
      const char c = s_[pos_++];
      if (c == '\\') {
        if (pos_ < s_.size()) ++pos_;
      } else if (c == '{') {
        ++depth;
      } else if (c == '}') {
        if (--depth == 0) return;
      }
    }
  }

  void ControlWord() {
    std::string word;
    while (pos_ < s_.size() && IsLower(s_[pos_])) word += s_[pos_++];
    std::string param;
    if (pos_ < s_.size() && s_[pos_] == '-') param += s_[pos_++];
    while (pos_ < s_.size() && IsDigit(s_[pos_])) param += s_[pos_++];
    if (pos_ < s_.size() && s_[pos_] == '{') {
      TGroup& g = groups_.back();
      g.word_pending = true;
      g.word = std::move(word);
      g.param = std::move(param);
      Open();
      return;
    }
    FinishWord(word, param);
  }

  // Steps over the word's delimiter (or the fallback character after \uN), collects the plain
  // text up to the next control character, and appends what the word and that text give.
  void FinishWord(const std::string& word, const std::string& param) {
    std::string trailing;
    if (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c != '\\' && c != '{' && c != '}' && !IsLower(c)) {
        ++pos_;
        while (pos_ < s_.size() && s_[pos_] != '\\' && s_[pos_] != '{' && s_[pos_] != '}') {
          trailing += s_[pos_++];
        }
      }
    }
    if (word == "par" || word == "line") {
      out_ += "\r\n";
    } else if (word == "tab") {
      out_ += '\t';
    } else if (word == "u") {
      out_ += WideCharToText(static_cast<uint16_t>(TextToInt(param)));
    } else if (word == "colortbl") {
      trailing.clear();
    }
    // Entries of font and colour tables end with ";" just before their group closes.
    const bool table_entry =
        !trailing.empty() && trailing.back() == ';' && pos_ < s_.size() && s_[pos_] == '}';
    if (!trailing.empty() && !table_entry) out_ += trailing;
  }

  const std::string& s_;
  size_t pos_ = 0;
  std::vector<TGroup> groups_;
  std::string out_;
};

}  // namespace

std::string RTFToPlain(std::string_view text) {
  if (text.substr(0, 5) != "{\\rtf") return std::string(text);
  std::string work;
  work.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') work += c;
  }
  if (!BracesBalance(work)) return std::string(text);
  return TRtfParser(work).Run();
}
