#include "bot/engine/room_outbox.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace {
constexpr const char* kLineBreak = "\r\n";
constexpr size_t kLineBreakSize = 2;
}  // namespace

bool TRoomOutbox::Post(uint32_t UIN, const std::string& text, TOutboxKind kind, uint32_t sender,
                       bool force) {
  auto found = recipients_.find(UIN);
  if (!force) {
    if (waiting_ >= max_texts_) return false;
    if (kind == TOutboxKind::RoomLine && found != recipients_.end()) {
      auto n = found->second.lines_of.find(sender);
      if (n != found->second.lines_of.end() && n->second >= kMaxLinesPerSender) return false;
    }
  }
  const bool fresh = found == recipients_.end();
  TRecipient& recipient = fresh ? recipients_[UIN] : found->second;
  recipient.items.push_back(TItem{kind, sender, text});
  if (kind == TOutboxKind::RoomLine) {
    ++recipient.lines_of[sender];
    ++lines_posted_;
  }
  ++waiting_;
  if (fresh) Enroll(UIN, recipient);
  return true;
}

void TRoomOutbox::Enroll(uint32_t UIN, const TRecipient& recipient) {
  (recipient.items.front().kind == TOutboxKind::RoomLine ? room_turn_ : answer_turn_)
      .push_back(UIN);
}

// An answer goes alone. Otherwise the room lines before the next answer are taken in
// rounds: every sender's first waiting line, then every sender's second, and so on, while
// they fit the bound; they go out in the order they came.
std::string TRoomOutbox::TakeMessage(TRecipient& recipient) {
  std::deque<TItem>& items = recipient.items;
  if (items.front().kind == TOutboxKind::Answer) {
    std::string text = std::move(items.front().text);
    items.pop_front();
    --waiting_;
    return text;
  }
  size_t run = 0;
  while (run < items.size() && items[run].kind == TOutboxKind::RoomLine) ++run;
  // Each line's place among its sender's lines.
  std::vector<std::pair<size_t, size_t>> order;  // (round, position)
  order.reserve(run);
  {
    std::unordered_map<uint32_t, size_t> seen;
    for (size_t i = 0; i < run; ++i) order.emplace_back(seen[items[i].sender]++, i);
  }
  std::sort(order.begin(), order.end());
  std::vector<bool> chosen(run, false);
  std::unordered_set<uint32_t> closed;  // senders whose next line did not fit
  size_t bytes = 0, count = 0;
  for (const auto& [round, i] : order) {
    const TItem& item = items[i];
    if (closed.count(item.sender)) continue;
    const size_t more = (count ? kLineBreakSize : 0) + item.text.size();
    if (count && bytes + more > batch_bytes_) {
      closed.insert(item.sender);
      continue;
    }
    chosen[i] = true;
    bytes += more;
    ++count;
  }
  std::string text;
  text.reserve(bytes);
  std::deque<TItem> rest;
  bool first = true;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i < run && chosen[i]) {
      if (!first) text += kLineBreak;
      first = false;
      text += items[i].text;
      auto n = recipient.lines_of.find(items[i].sender);
      if (--n->second == 0) recipient.lines_of.erase(n);
    } else {
      rest.push_back(std::move(items[i]));
    }
  }
  items.swap(rest);
  waiting_ -= count;
  lines_batched_ += count - 1;
  return text;
}

bool TRoomOutbox::SendNext() {
  if (waiting_ == 0) return false;
  // Room messages and answers take turns; each turn serves its recipients in order.
  const bool answer = answer_turn_.empty() ? false : room_turn_.empty() ? true : answer_next_;
  std::deque<uint32_t>& turn = answer ? answer_turn_ : room_turn_;
  answer_next_ = !answer;
  const uint32_t uin = turn.front();
  turn.pop_front();
  auto found = recipients_.find(uin);
  std::string text = TakeMessage(found->second);
  if (found->second.items.empty()) {
    recipients_.erase(found);
  } else {
    Enroll(uin, found->second);
  }
  ++messages_sent_;
  if (send_) send_(uin, text);
  return true;
}
