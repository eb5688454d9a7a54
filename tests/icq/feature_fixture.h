// A logged-in client for the tests of messages, presence, contacts and meta replies. SNACs go
// in as bytes through the main connection's frame reassembly and the dispatcher; what the
// client raises and sends is written to one log in order, so a test sees an acknowledgement
// go out before the event it precedes. Main thread only.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "icq/icq_client.h"
#include "icq/icq_client_direct_access.h"
#include "tests/icq/session_probe.h"

// The direct connection manager's side of the client, and the request state no public
// operation shows yet.
struct TICQClientFeatureProbe {
  // The reference points at the client's own hooks, so a test can put its functions in them and
  // the client will call those when it would turn to the direct connection manager.
  static TICQClientDirectAccess::TDirectHooks& DirectHooks(TICQClient& c) {
    return TICQClientDirectAccess::Hooks(c);
  }
  // Plays a packet arriving from uin over a direct connection. The vector is taken by value, so
  // the bytes handed on are this call's own: writes through the pointer do not reach a vector the
  // test keeps, and the pointer is valid only until the call returns.
  static void HandleDirectMessage(TICQClient& c, uint32_t uin, std::vector<uint8_t> packet) {
    TICQClientDirectAccess::HandleDirectMessage(c, uin, packet.data(), packet.size());
  }
  // Returned by reference, so a test can seed the list before feeding a reply as well as look at
  // what is left in it afterwards.
  static std::vector<std::string>& InfoRequests(TICQClient& c) {
    return TICQClientRequestProbe::InfoRequests(c);
  }
  static std::vector<std::string>& ShortInfoRequests(TICQClient& c) {
    return TICQClientRequestProbe::ShortInfoRequests(c);
  }
};

namespace feature_test {

using velmora_test::BE;
using velmora_test::Bytes;
using velmora_test::DWordTextLE;
using velmora_test::Hex;
using velmora_test::LE;
using velmora_test::Snac;
using velmora_test::Text;
using velmora_test::Tlv;
using velmora_test::UinText;
using velmora_test::ZTextLE;
using velmora_test::operator+;
using Lines = std::vector<std::string>;
using Probe = TICQClientSessionProbe;
using Features = TICQClientFeatureProbe;

// Turns a list into one piece of a log line: {"a","b"} gives "[a,b]" and an empty list gives "[]".
// The comma is written only when there is text before it, so {"a","","b"} gives "[a,,b]".
inline std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += (out.empty() ? "" : ",") + line;
  return "[" + out + "]";
}
// Always writes six decimals, so 1.5 becomes "1.500000" and log lines can be compared as text
// without depending on the last bits of the floating-point value.
inline std::string Stamp(TDateTime value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", value);
  return text;
}

// Everything the last OnOnlineInfo carried.
struct OnlineInfo {
  // The members stand in the order of the parameters of OnOnlineInfo, because its handler fills
  // them by position from one brace list. Swapping two neighbours of the same type, such as
  // InternalIP and ExternalIP, would still compile and would quietly exchange their values.
  std::string UIN{};
  uint16_t Port = 0;
  std::string InternalIP{}, ExternalIP{};
  TDateTime OnlineTime = 0;
  uint16_t IdleTime = 0;
  uint32_t ICQVersion = 0, MirandaVersion = 0;
  uint8_t ProtoVer = 0;
  std::string UserCaps{};
  uint16_t AvatarId = 0;
  uint8_t AvatarFlags = 0;
  std::string AvatarHash{};
  bool NewXStatusSet = false;
  uint8_t NewXStatusMoodNum = 0;
  std::string NewXStatusNote{};
};

struct FeatureFixture : ::testing::Test {
  // Must be declared before c, which is built from its loop and factory. Members are destroyed in
  // reverse order, so the wire also outlives the client.
  Probe::Wire w;
  TICQClient c{w.Loop, w.Factory()};
  // Both the event handlers and the OnSent hook append here. That shared list is what lets a test
  // check the order between a frame and an event.
  Lines log;  // events and sent frames, in order
  // Overwritten whole by each OnOnlineInfo and not reset by Take, so after a feed that raises no
  // such event it still shows the previous one.
  OnlineInfo online;
  // The list from the last OnServerListRecv. The log line gives only its size, so a test checks
  // the items here.
  std::vector<TSrvContactItem> server_list;

  // The order matters: the wire is attached and the settings are made before the login, and the
  // hook for sent frames comes last.
  void SetUp() override {
    Probe::Attach(c, w);
    c.UIN = 123456;
    c.ICQServer = "login.example";
    // These tests play the direct connection manager through its hooks.
    c.DisableDirectConnections = true;
    // Handlers are in place before the login, so any of these events raised during it would
    // already be in the log when the test body starts.
    AttachEvents();
    // Runs before OnSent is set, so the frames of the login itself leave no "sent" lines and the
    // log of a test begins with its own traffic.
    Probe::LogIn(c, w);
    // "sent ff,ss" (or "sent ch4") for every frame the client sends from now on.
    w.OnSent = [this](const velmora_test::SentFrame& f) { log.push_back("sent " + f.Name()); };
  }

  // Feeds one SNAC of the main connection.
  void Feed(uint16_t family, uint16_t subtype, const Bytes& body) {
    // Only the body comes from the test; Snac puts the family and subtype in front of it.
    w.FeedMain(Snac(family, subtype, body));
  }
  // Hands over the lines gathered since the last call and starts afresh, so a test can check one
  // step at a time. It leaves w.sent alone: the same frames can still be fetched with TakeFrames.
  Lines Take() {
    Lines out = std::move(log);
    // A moved-from vector is valid but its contents are unspecified, so it is cleared explicitly
    // before new lines are added.
    log.clear();
    return out;
  }
  // The frames sent since the last call, whole.
  std::vector<Bytes> TakeFrames() {
    // Only w.sent is emptied here. The matching "sent" lines stay in the log until Take is called.
    std::vector<Bytes> out;
    for (const auto& f : w.sent) out.push_back(f.bytes);
    w.sent.clear();
    return out;
  }

  // Gives each event handled here one line: its name, then its values in parameter order, with "|"
  // between neighbouring texts so that an empty one still shows. Tests compare these lines as
  // text, so changing a format means changing the expectations too. OnLogin, OnError and
  // OnConnectionFailed are not assigned here; a test interested in them assigns its own handler.
  void AttachEvents() {
    // Each handler keeps its own copy of this lambda, and all copies write to the log of this
    // fixture through the captured pointer.
    auto add = [this](const std::string& line) { log.push_back(line); };
    c.OnMessageRecv = [add](void*, const std::string& msg, const std::string& uin) {
      add("OnMessageRecv " + msg + " from " + uin);
    };
    // An empty description still leaves its bar: the line then reads "OnURLRecv |x from 10000" for
    // the address x.
    c.OnURLRecv = [add](void*, const std::string& d, const std::string& url,
                        const std::string& uin) {
      add("OnURLRecv " + d + "|" + url + " from " + uin);
    };
    c.OnWPagerRecv = [add](void*, const std::string& s, const std::string& e, const std::string& ip,
                           const std::string& m) {
      add("OnWPagerRecv " + s + "|" + e + "|" + ip + "|" + m);
    };
    c.OnOfflineMsgRecv = [add](void*, TDateTime t, const std::string& m, const std::string& uin) {
      add("OnOfflineMsgRecv " + Stamp(t) + " " + m + " from " + uin);
    };
    c.OnOfflineURLRecv = [add](void*, TDateTime t, const std::string& d, const std::string& url,
                               const std::string& uin) {
      add("OnOfflineURLRecv " + Stamp(t) + " " + d + "|" + url + " from " + uin);
    };
    c.OnMsgAck = [add](void*, const std::string& uin, uint16_t id) {
      add("OnMsgAck " + uin + " " + std::to_string(id));
    };
    // std::to_string promotes the uint8_t type to int, so 232 is logged as "232"; appending the
    // byte itself to the string would add a single character.
    c.OnAdvancedMsgAck = [add](void*, const std::string& uin, uint16_t id, uint8_t type,
                               const std::string& m) {
      add("OnAdvancedMsgAck " + uin + " " + std::to_string(id) + " " + std::to_string(type) + " " +
          m);
    };
    c.OnAutoMsgResponse = [add](void*, const std::string& uin, uint16_t id, uint8_t status,
                                const std::string& m) {
      add("OnAutoMsgResponse " + uin + " " + std::to_string(id) + " " + std::to_string(status) +
          " " + m);
    };
    c.OnTypingNotification = [add](void*, const std::string& uin, uint16_t type) {
      add("OnTypingNotification " + uin + " " + std::to_string(type));
    };
    // The code is logged in decimal, so 0x000E appears as "OnICBMError 14".
    c.OnICBMError = [add](void*, uint16_t code) { add("OnICBMError " + std::to_string(code)); };
    c.OnContactListRecv = [add](void*, const std::string& uin, const std::vector<std::string>& l) {
      add("OnContactListRecv " + uin + " " + Join(l));
    };
    c.OnContactListRequest = [add](void*, const std::string& uin, const std::string& reason) {
      add("OnContactListRequest " + uin + " " + reason);
    };
    c.OnSMSReply = [add](void*, const std::string& src, const std::string& from,
                         const std::string& time, const std::string& text) {
      add("OnSMSReply " + src + "|" + from + "|" + time + "|" + text);
    };
    c.OnDirectPacketAck = [add](void*, uint16_t id) {
      add("OnDirectPacketAck " + std::to_string(id));
    };
    // The cookie is raw bytes, so it goes through Hex to stay readable and comparable in a text
    // line.
    c.OnFTRequest = [add](void*, const TFTRequestRec& r) {
      add("OnFTRequest " + r.UIN + " " + r.Description + "|" + r.FileName + " " +
          std::to_string(r.FileSize) + " seq " + std::to_string(r.Seq) + " cookie " +
          Hex(r.Cookie));
    };
    // The status is padded to eight hex digits, so 0x100 reads "00000100". Eight digits and the
    // terminator fit the buffer for every uint32_t.
    c.OnStatusChange = [add](void*, const std::string& uin, uint32_t status) {
      char text[16];
      std::snprintf(text, sizeof text, "%08x", status);
      add("OnStatusChange " + uin + " " + text);
    };
    c.OnUserOffline = [add](void*, const std::string& uin) { add("OnUserOffline " + uin); };
    c.OnOnlineInfo = [this, add](void*, const std::string& uin, uint16_t port,
                                 const std::string& internal_ip, const std::string& external_ip,
                                 TDateTime online_time, uint16_t idle, uint32_t icq_version,
                                 uint32_t miranda_version, uint8_t proto, const std::string& caps,
                                 uint16_t avatar_id, uint8_t avatar_flags,
                                 const std::string& avatar_hash, bool xset, uint8_t mood,
                                 const std::string& note) {
      // Assigns by position, in the order of the struct's members. The strings are copied, so
      // online stays usable after the event returns, and the braces reject a narrowing conversion
      // should a parameter become wider than its member.
      online = {
          uin,   port, internal_ip, external_ip,  online_time, idle, icq_version, miranda_version,
          proto, caps, avatar_id,   avatar_flags, avatar_hash, xset, mood,        note};
      add("OnOnlineInfo " + uin);
    };
    c.OnAddedYou = [add](void*, const std::string& uin) { add("OnAddedYou " + uin); };
    c.OnAuthRequest = [add](void*, const std::string& uin, const std::string& reason) {
      add("OnAuthRequest " + uin + " " + reason);
    };
    // The reason comes last, so an empty one leaves a trailing space: "OnAuthResponse 10000
    // granted ".
    c.OnAuthResponse = [add](void*, const std::string& uin, bool granted, const std::string& r) {
      add("OnAuthResponse " + uin + (granted ? " granted " : " denied ") + r);
    };
    c.OnServerListRecv = [this, add](void*, const std::vector<TSrvContactItem>& list) {
      server_list = list;
      add("OnServerListRecv " + std::to_string(list.size()));
    };
    c.OnSSLChangeResponse = [add](void*, uint32_t id, uint16_t code) {
      add("OnSSLChangeResponse " + std::to_string(id) + " " + std::to_string(code));
    };
    // The time zone is logged as an unsigned byte: 0xFC appears as "tz 252", not as -4.
    c.OnUserGeneralInfo = [add](void*, const std::string& uin, const std::string& nick,
                                const std::string& first, const std::string& last,
                                const std::string& email, const std::string& city,
                                const std::string& state, const std::string& phone,
                                const std::string& fax, const std::string& street,
                                const std::string& cell, const std::string& zip,
                                const std::string& country, uint8_t tz, bool publish) {
      add("OnUserGeneralInfo " + uin + " " + nick + "|" + first + "|" + last + "|" + email + "|" +
          city + "|" + state + "|" + phone + "|" + fax + "|" + street + "|" + cell + "|" + zip +
          "|" + country + " tz " + std::to_string(tz) + (publish ? " publish" : " private"));
    };
    // All parameters after the first are strings, so the compiler cannot notice two that are
    // exchanged. Twelve texts follow the UIN, and if all are empty the line ends in eleven bars.
    c.OnUserWorkInfo =
        [add](void*, const std::string& uin, const std::string& city, const std::string& state,
              const std::string& phone, const std::string& fax, const std::string& address,
              const std::string& zip, const std::string& country, const std::string& company,
              const std::string& department, const std::string& position,
              const std::string& occupation, const std::string& home_page) {
          add("OnUserWorkInfo " + uin + " " + city + "|" + state + "|" + phone + "|" + fax + "|" +
              address + "|" + zip + "|" + country + "|" + company + "|" + department + "|" +
              position + "|" + occupation + "|" + home_page);
        };
    // The birth date is not padded: 1980, 1 and 5 give "1980-1-5", and a date of zeros gives
    // "0-0-0".
    c.OnUserInfoMore = [add](void*, const std::string& uin, uint16_t age, uint8_t gender,
                             const std::string& home_page, uint16_t year, uint16_t month,
                             uint16_t day, const std::string& l1, const std::string& l2,
                             const std::string& l3) {
      add("OnUserInfoMore " + uin + " " + std::to_string(age) + " " + std::to_string(gender) + " " +
          home_page + " " + std::to_string(year) + "-" + std::to_string(month) + "-" +
          std::to_string(day) + " " + l1 + "|" + l2 + "|" + l3);
    };
    c.OnUserInfoAbout = [add](void*, const std::string& uin, const std::string& about) {
      add("OnUserInfoAbout " + uin + " " + about);
    };
    c.OnUserInfoInterests = [add](void*, const std::string& uin,
                                  const std::vector<std::string>& l) {
      add("OnUserInfoInterests " + uin + " " + Join(l));
    };
    c.OnUserInfoMoreEmails = [add](void*, const std::string& uin,
                                   const std::vector<std::string>& l) {
      add("OnUserInfoMoreEmails " + uin + " " + Join(l));
    };
    // Each list has its own brackets, so "[a] []" shows which of the two was empty.
    c.OnUserInfoBackground = [add](void*, const std::string& uin, const std::vector<std::string>& p,
                                   const std::vector<std::string>& a) {
      add("OnUserInfoBackground " + uin + " " + Join(p) + " " + Join(a));
    };
    // The UIN is bracketed so that an empty one is visible as "[]".
    c.OnUserInfoShort = [add](void*, const std::string& uin, const std::string& nick,
                              const std::string& first, const std::string& last,
                              const std::string& email, bool found, bool auth) {
      add("OnUserInfoShort [" + uin + "] " + nick + "|" + first + "|" + last + "|" + email +
          (found ? " found" : " not-found") + (auth ? " auth" : " no-auth"));
    };
    // The numbers are status, gender and age in that order: 1, 2 and 30 with complete false and
    // authorize true end the line in "1 2 30 more authorize".
    c.OnUserFound = [add](void*, const std::string& uin, const std::string& nick,
                          const std::string& first, const std::string& last,
                          const std::string& email, uint16_t status, uint8_t gender, uint8_t age,
                          bool complete, bool authorize) {
      add("OnUserFound " + uin + " " + nick + "|" + first + "|" + last + "|" + email + " " +
          std::to_string(status) + " " + std::to_string(gender) + " " + std::to_string(age) +
          (complete ? " complete" : " more") + (authorize ? " authorize" : " open"));
    };
    c.OnUserNotFound = [add](void*) { add("OnUserNotFound"); };
    // The type is logged by its number, so renumbering TInfoType changes the expected lines.
    c.OnInfoChanged = [add](void*, TInfoType type, bool ok) {
      add("OnInfoChanged " + std::to_string(type) + (ok ? " ok" : " failed"));
    };
    c.OnAuthorizationChangedOk = [add](void*) { add("OnAuthorizationChangedOk"); };
    c.OnUnregisterOk = [add](void*) { add("OnUnregisterOk"); };
    c.OnUnregisterBadPassword = [add](void*) { add("OnUnregisterBadPassword"); };
    c.OnSMSAck = [add](void*, const std::string& src, const std::string& net, const std::string& id,
                       bool deliverable) {
      add("OnSMSAck " + src + "|" + net + "|" + id +
          (deliverable ? " deliverable" : " undeliverable"));
    };
    c.OnSMSRefused = [add](void*) { add("OnSMSRefused"); };
  }
};

}  // namespace feature_test
