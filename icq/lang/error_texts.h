// The component's numbered error messages in five languages. Every part that reports an
// error takes its text from here in the language it was given. Pure lookup, safe from any
// thread.
#pragma once

#include <string>

#include "icq/lang/lang_type.h"

// The numbered messages, by what they report.
enum class TErrorText : int {
  kPacketTooLong = 1,
  kGatewayFailed = 2,
  kMalformedPacket = 3,
  kFileUserNotAdded = 4,
  kMalformedLogin = 5,
  kBadPassword = 6,
  kTooOftenLogins = 7,
  kUnknownPeerProxy = 8,
  kConnectionTimeout = 9,
  kSendFailed = 10,
  kResolveFailed = 11,
  kConnectFailed = 12,
  kReceiveFailed = 13,
  kSocketCreateFailed = 14,
  kSocks4Refused = 15,
  kSocks5NoMethod = 16,
  kSocks5AuthFailed = 17,
  kSocks5Refused = 18,
  kHttpInvalidStatus = 19,
  kHttpBufferOverflow = 20,
  kAcceptFailed = 21,
  kBindFailed = 22,
  kListenFailed = 23,
  kDatabaseOpenFailed = 24,
  kDatVersionUnsupported = 25,
  kOtherLocation = 26,
};

// Text of message `Code` (1 to 26) in `Language` as single-byte code page 1251 text; letters
// that code page lacks read as '?'. Every other code gives the empty text. Callers append to
// texts that end in ": " (code 19: the proxy's status follows).
std::string GetErrorText(TICQLangType Language, int Code);
inline std::string GetErrorText(TICQLangType Language, TErrorText Text) {
  return GetErrorText(Language, static_cast<int>(Text));
}
