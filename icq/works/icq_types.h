// Enumerations and event signatures shared by the sockets, the server connections and the
// client. Events are std::function members; an empty one is skipped. Sender comes first and
// points at the object that raises the event.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "icq/lang/lang_type.h"

enum TErrorType {
  ERR_SOCKET = 0,
  ERR_INTERNAL = 1,
  ERR_WARNING = 2,
  ERR_PROXY = 3,
  ERR_PROTOCOL = 4,
  ERR_CONNTIMEOUT = 5,
  ERR_LOGIN = 6,
  ERR_LOGIN_BAD_UINORPASSW = 7,
};

enum TProxyType { P_NONE = 0, P_SOCKS4 = 1, P_SOCKS5 = 2, P_HTTPS = 3, P_HTTP = 4 };

enum TInfoType { INFO_GENERAL = 0, INFO_MORE = 1, INFO_ABOUT = 2, INFO_PASSWORD = 3 };

using TNotifyEvent = std::function<void(void* Sender)>;
using TOnError = std::function<void(void* Sender, TErrorType ErrorType, const std::string& ErrorMsg)>;
using TOnSocketThreadException = std::function<void(void* Sender, const std::string& Text)>;
// Packet trace: host, port, the frame bytes and their count, true for received frames.
using TOnPktParseAdv = std::function<void(void* Sender, const std::string& Host, uint16_t Port,
                                          const uint8_t* Buffer, uint32_t BufLen, bool Incoming)>;
