// The line lists the chat room keeps its state in: member UINs, nicknames, admins, bans, the
// rules, greeting and broadcast texts, and the log. The window puts its memos behind this
// interface so the room always sees what the operator sees; tests and the headless bot use
// TStringLineList. Lines are code page 1251 text. Main thread only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TLineList {
 public:
  static constexpr size_t npos = static_cast<size_t>(-1);

  virtual ~TLineList() = default;

  virtual size_t Count() const = 0;
  // The line at index i; empty when i >= Count().
  virtual std::string Line(size_t i) const = 0;
  // Adds a line at the end. The room only appends lines without CR or LF, so one append is
  // always one line (the log may receive a message that spans several lines).
  virtual void Append(const std::string& line) = 0;
  // Removes the line at index i; nothing when i >= Count().
  virtual void Delete(size_t i) = 0;

  // The whole text: the lines joined with CR LF, no break after the last one. A memo may
  // return its own text instead.
  virtual std::string Text() const;
  // Index of the first line equal to `text`, or npos.
  virtual size_t IndexOf(std::string_view text) const;
};

// A line list held in memory.
class TStringLineList : public TLineList {
 public:
  TStringLineList() = default;
  explicit TStringLineList(std::vector<std::string> lines) : lines_(std::move(lines)) {}

  size_t Count() const override { return lines_.size(); }
  std::string Line(size_t i) const override { return i < lines_.size() ? lines_[i] : ""; }
  void Append(const std::string& line) override { lines_.push_back(line); }
  void Delete(size_t i) override;
  size_t IndexOf(std::string_view text) const override;

  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};
