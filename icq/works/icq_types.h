// Enumerations and event signatures shared by the sockets, the server connections and the
// client. Events are std::function members; an empty one is skipped. Sender comes first and
// points at the object that raises the event. The enumerations have a fixed underlying type so
// a value read from a stored setting or a peer outside the named members stays well defined.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "icq/lang/lang_type.h"

enum TErrorType : int {
  ERR_SOCKET = 0,
  ERR_INTERNAL = 1,
  ERR_WARNING = 2,
  ERR_PROXY = 3,
  ERR_PROTOCOL = 4,
  ERR_CONNTIMEOUT = 5,
  ERR_LOGIN = 6,
  ERR_LOGIN_BAD_UINORPASSW = 7,
};

enum TProxyType : int { P_NONE = 0, P_SOCKS4 = 1, P_SOCKS5 = 2, P_HTTPS = 3, P_HTTP = 4 };

enum TInfoType : int { INFO_GENERAL = 0, INFO_MORE = 1, INFO_ABOUT = 2, INFO_PASSWORD = 3 };

using TNotifyEvent = std::function<void(void* Sender)>;
using TOnError = std::function<void(void* Sender, TErrorType ErrorType, const std::string& ErrorMsg)>;
using TOnSocketThreadException = std::function<void(void* Sender, const std::string& Text)>;
// An HTTP request of the gateway mode as a log may show it.
using TOnGatewayRequest = std::function<void(void* Sender, const std::string& Request)>;
// Packet trace: host, port, the frame bytes and their count, true for received frames.
using TOnPktParseAdv = std::function<void(void* Sender, const std::string& Host, uint16_t Port,
                                          const uint8_t* Buffer, uint32_t BufLen, bool Incoming)>;

// The toolkit's date-time: days since 1899-12-30, the fraction giving the time of day.
using TDateTime = double;

// One item of the server-side contact list, as SNAC(13,06) delivers it.
struct TSrvContactItem {
  uint32_t Number = 0;  // group id for a group item, otherwise the item name as a number
  std::string Name;     // group name or the contact's nickname, at most 255 characters
  uint16_t ItemType = 0;
  uint16_t ItemId = 0;
  uint16_t GroupId = 0;
  std::string Info;  // at most 255 characters
  bool Authorized = true;
};

// A file offered by a peer. The bot never accepts files; the record only carries what the
// offer said.
struct TFTRequestRec {
  std::string UIN;          // the sender's decimal UIN
  std::string Description;  // the text that came with the offer
  std::string FileName;
  uint32_t FileSize = 0;
  std::string Cookie;  // the 8 message-cookie bytes
  uint16_t Seq = 0;
};

// Start of an incoming file, and the file this side is about to send (direct connections).
struct TFTStartRec {
  uint32_t UIN = 0;
  uint32_t FilesCount = 0;
  uint32_t TotalBytes = 0;
  uint32_t Speed = 0;
  std::string NickName;
};
struct TSendFileRec {
  uint32_t UIN = 0;
  std::string FileName;
  uint32_t FileSize = 0;
  uint32_t Speed = 0;
};

// The process-wide port range every listening socket chooses its port from. Shared by all
// clients of the process; TICQClient's PortRangeFirst/PortRangeLast read and write it.
struct TPortRange {
  std::atomic<uint16_t> First{3000};
  std::atomic<uint16_t> Last{50000};
};
inline TPortRange& ProcessPortRange() {
  static TPortRange range;
  return range;
}

// The login's steps, each named by what the client waits for from the server.
enum class TLoginStep {
  Idle,             // no login yet
  LoginHello,       // the connection to the login server and its hello
  SignOn,           // the login reply (or the MD5 key) after the sign-on
  BosHello,         // the connection to the BOS server and its hello
  Families,         // SNAC(01,03) after the cookie
  MessageOfTheDay,  // SNAC(01,13) after the family versions
  RateInfo,         // SNAC(01,07) after the rate request
  PrivacyRights,    // SNAC(09,03) after the setup requests
  Online,           // the login completed
};
