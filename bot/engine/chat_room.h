// The chat room: the bot's answer to every instant message. For each message it decides from
// the sender's UIN and the text alone whether the sender is banned, an admin giving a
// command, asking for the rules, a member leaving or talking, or a stranger to greet or to
// let in, and answers only through the injected SendMessage. The lists and counters belong
// to the owner (the window); the room reads and changes them in place. Main thread only; one
// message is handled completely before the next.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "bot/engine/line_list.h"

// Which of a sender's flood buckets a message draws from.
enum class TRoomTraffic : uint8_t { RoomLine, Answer };

// The room's counters, owned by the window and shown in its statistics.
struct TRoomCounters {
  int32_t MessagesIn = 0;    // every message handled
  int32_t MembersNow = 0;    // members in the room
  int32_t MembersTotal = 0;  // joins since start, never decreased
  int32_t MessagesOut = 0;   // acknowledged sends; counted by the window, not here
  int32_t Relays = 0;        // lines relayed to a member (one per recipient)
};

// The owner's lists. Members and Nicks are paired line for line and start empty.
struct TRoomLists {
  TLineList& Members;    // member UINs as decimal text
  TLineList& Nicks;      // the nickname of the member on the same line
  TLineList& Admins;     // admin UINs
  TLineList& Bans;       // banned UINs
  TLineList& Rules;      // sent whole on "/Правила"
  TLineList& Greeting;   // sent whole to strangers
  TLineList& Broadcast;  // sent whole to a new member when OnlyAtJoin() is on
  TLineList& Log;        // one line appended per message: UIN + ": " + message
};

// What an admin can do from the chat, and the operator from elsewhere (the console).
enum class TAdminAction { AddAdmin, RemoveAdmin, Ban, Unban, Kick };

// The room's whole texts, each sent only when it holds more than blanks.
enum class TRoomText { Rules, Greeting, Broadcast, Help };

class TChatRoom {
 public:
  // The client's SendMessage: recipient UIN and code page 1251 text.
  using SendFn = std::function<void(uint32_t UIN, const std::string& Text)>;
  // The time of day put into relayed lines; called anew for each recipient.
  using TimeStampFn = std::function<std::string()>;
  // The state of the "only at join" broadcast switch.
  using SwitchFn = std::function<bool()>;
  // Whether the stranger with this UIN may be greeted now.
  using GreetFn = std::function<bool(const std::string& UIN)>;
  // Told each time a text is not sent because it is empty.
  using EmptyTextFn = std::function<void(TRoomText)>;

  // `lists` and `counters` must outlive the room.
  TChatRoom(TRoomLists lists, TRoomCounters& counters, SendFn send);

  // Defaults: LocalTimeStamp, and the switch off.
  void SetTimeStamp(TimeStampFn fn) { time_stamp_ = std::move(fn); }
  void SetOnlyAtJoin(SwitchFn fn) { only_at_join_ = std::move(fn); }
  // Room lines (relays and info notices) go through `fn` instead of the SendFn, so that an
  // outbox can batch them. Default: the SendFn.
  void SetLineSend(SendFn fn) { line_send_ = std::move(fn); }
  // Default: every stranger is greeted.
  void SetGreeting(GreetFn fn) { may_greet_ = std::move(fn); }

  // What handling the message would mostly cost: a line to the room (a member's line, a
  // join) or an answer to the sender alone (everything else), without handling it.
  TRoomTraffic TrafficOf(const std::string& Msg, const std::string& UIN) const;
  // The help text sent on "/Помощь" and "/help" (none: nothing but the admins' commands).
  // `help` must outlive the room.
  void SetHelp(const TLineList* help) { help_ = help; }
  void SetOnEmptyText(EmptyTextFn fn) { on_empty_text_ = std::move(fn); }

  // Handles one incoming message: Msg and UIN (decimal) as the client delivers them, code
  // page 1251. Every reply and relay is one SendMessage call, made before this returns.
  //
  // An argument that is stored as a list line (the nickname at join, the add-admin argument)
  // has each line break (CR LF, CR or LF) turned into one space, so that every entry is one
  // line and Members and Nicks stay paired. A nickname with a line break therefore counts
  // as containing a space and is refused like one. Control characters other than line
  // breaks are removed from a nickname at join and from a relayed line, and each line of a
  // relayed message carries the sender's prefix, so no member sees a line that seems to
  // come from someone else.
  //
  // `ViaDirect`: the message came over a direct connection. Admin commands ("//...") are
  // then refused with a reply, whoever sends them.
  void HandleMessage(const std::string& Msg, const std::string& UIN, bool ViaDirect = false);

  // Carries out one admin action and returns the answer for whoever asked, code page 1251:
  // a line starting "Готово: " when something changed, else the room's reply (not found,
  // already so). `target` is a UIN; for Ban and Kick also a nickname, searched like the chat
  // command's (a number of five to ten digits is always taken as a UIN, so an absent UIN
  // can be banned). `by` is the admin's UIN, left out of the info notice (empty: nobody is).
  // Lists change at once; nothing here is relayed as a chat line.
  std::string Admin(TAdminAction action, const std::string& target, const std::string& by);

  // Sends the broadcast text to every member (the periodic broadcast).
  void Broadcast();

  // The admins' commands, as sent with the help to an admin (code page 1251).
  static std::string AdminCommandsText();

  // The operator's admin actions by UIN (the console): Admin's by an exact UIN, with nobody
  // left out of the room's notice. Each returns false and changes nothing when there is
  // nothing to do (not a member, already on the list, not on it).
  bool KickMember(const std::string& uin);
  bool BanUin(const std::string& uin);
  bool UnbanUin(const std::string& uin);
  bool AddAdmin(const std::string& uin);
  bool RemoveAdmin(const std::string& uin);

 private:
  void Send(const std::string& uin, const std::string& text);
  void SendLine(const std::string& uin, const std::string& text);
  void ChatRelay(const std::string& sender, const std::string& nick, const std::string& msg);
  void InfoRelay(const std::string& sender, const std::string& notice);
  void Relay(const std::string& sender, const std::string& prefix, const std::string& body);
  // The line whose nickname is `arg` exactly, else the line of the nick list on which the
  // first occurrence of `arg` in the nick list's text begins; TLineList::npos when `arg` is
  // empty or not found.
  size_t FindNick(const std::string& arg) const;
  void RemoveMember(size_t line);
  void HandleAdminCommand(const std::string& msg, const std::string& uin);
  struct TAdminResult {
    bool Changed = false;
    std::string Answer;
  };
  // The one path of every admin action, by an exact UIN.
  TAdminResult AdminByUin(TAdminAction action, const std::string& uin, const std::string& by);
  // Sends a whole text unless it is blank, which is reported instead.
  void SendText(const std::string& uin, TRoomText which, const std::string& text);
  void Join(const std::string& msg, const std::string& uin);

  TRoomLists lists_;
  TRoomCounters& counters_;
  SendFn send_;
  TimeStampFn time_stamp_;
  SwitchFn only_at_join_;
  SendFn line_send_;
  GreetFn may_greet_;
  const TLineList* help_ = nullptr;
  EmptyTextFn on_empty_text_;
};

// Text without the control characters a member could use to garble or forge what others
// see: C0 controls other than CR and LF, DEL, and 0x98 (code page 1251's only C1 control).
std::string CleanText(const std::string& text);

// The current local time of day in the user's locale's long time format (strftime "%X"
// under the locale of the environment; "HH:MM:SS" when that locale is not available), as
// code page 1251 text.
std::string LocalTimeStamp();
// A time of day in that same long time format, as code page 1251 text.
std::string LongTimeText(const std::tm& time);
