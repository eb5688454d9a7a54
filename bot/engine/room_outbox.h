// The room's outbox: what the bot has to send, one queue per recipient, handed to the client
// one message at a time when the owner says the client has room. Room lines waiting for a
// recipient are sent together, one line break between lines, up to the batch bound, so
// under load each member has about one waiting message. Fair: recipients are served in
// turn, room messages take turns with answers to senders (so a burst of greetings cannot
// hold the room back), and a batch takes the senders' lines in turn (so one talkative
// sender's backlog cannot hold another's line back). Each sender's lines reach each
// recipient in the order sent, and an answer never overtakes or is overtaken. Bounded;
// main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>

// What a waiting text is: room lines (relays, joins, leaves) batch, answers never do.
enum class TOutboxKind : uint8_t { RoomLine, Answer };

class TRoomOutbox {
 public:
  using TSend = std::function<void(uint32_t UIN, const std::string& Text)>;

  // Bytes of text one message may carry when nothing smaller is set.
  static constexpr size_t kDefaultBatchBytes = 450;
  // Texts waiting in all, at most.
  static constexpr size_t kDefaultMaxTexts = 20000;
  // Lines of one sender waiting for one recipient, at most.
  static constexpr size_t kMaxLinesPerSender = 200;

  explicit TRoomOutbox(TSend send) : send_(std::move(send)) {}

  // A batch never grows past this many bytes; a single longer line still goes, alone.
  void SetBatchBytes(size_t bytes) { batch_bytes_ = bytes ? bytes : 1; }
  size_t BatchBytes() const { return batch_bytes_; }
  void SetMaxTexts(size_t count) { max_texts_ = count; }
  size_t MaxTexts() const { return max_texts_; }

  // Queues the text for UIN on behalf of `sender` (whose lines take turns with others').
  // False when a bound is reached: nothing is queued then. `force` queues past the bounds
  // (the one notice that says so).
  bool Post(uint32_t UIN, const std::string& text, TOutboxKind kind, uint32_t sender = 0,
            bool force = false);

  // Hands the next message in turn to the send function. False when nothing waits.
  bool SendNext();

  bool Empty() const { return waiting_ == 0; }
  size_t Waiting() const { return waiting_; }  // texts
  // Room lines posted, and those among them that went out together with others.
  uint64_t LinesPosted() const { return lines_posted_; }
  uint64_t LinesBatched() const { return lines_batched_; }
  uint64_t MessagesSent() const { return messages_sent_; }

 private:
  struct TItem {
    TOutboxKind kind;
    uint32_t sender;
    std::string text;
  };
  struct TRecipient {
    std::deque<TItem> items;
    std::unordered_map<uint32_t, size_t> lines_of;  // waiting lines per sender
  };
  // Puts UIN at the back of the turn of its head text's kind.
  void Enroll(uint32_t UIN, const TRecipient& recipient);
  // Takes the next message off the recipient's queue.
  std::string TakeMessage(TRecipient& recipient);

  TSend send_;
  size_t batch_bytes_ = kDefaultBatchBytes;
  size_t max_texts_ = kDefaultMaxTexts;
  std::unordered_map<uint32_t, TRecipient> recipients_;
  // Recipients in turn, by the kind of their next text.
  std::deque<uint32_t> room_turn_, answer_turn_;
  bool answer_next_ = false;  // which turn goes first when both have someone
  size_t waiting_ = 0;
  uint64_t lines_posted_ = 0, lines_batched_ = 0, messages_sent_ = 0;
};
