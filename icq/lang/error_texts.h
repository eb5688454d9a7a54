// The component's numbered error messages in five languages. Every part that reports an
// error takes its text from here in the language it was given. Pure lookup, safe from any
// thread.
#pragma once

#include <string>

#include "icq/lang/lang_type.h"

// The numbered messages, by what they report.
enum class TErrorText : int {
  PacketTooLong = 1,
  GatewayFailed = 2,
  MalformedPacket = 3,
  FileUserNotAdded = 4,
  MalformedLogin = 5,
  BadPassword = 6,
  TooOftenLogins = 7,
  UnknownPeerProxy = 8,
  ConnectionTimeout = 9,
  SendFailed = 10,
  ResolveFailed = 11,
  ConnectFailed = 12,
  ReceiveFailed = 13,
  SocketCreateFailed = 14,
  Socks4Refused = 15,
  Socks5NoMethod = 16,
  Socks5AuthFailed = 17,
  Socks5Refused = 18,
  HttpInvalidStatus = 19,
  HttpBufferOverflow = 20,
  AcceptFailed = 21,
  BindFailed = 22,
  ListenFailed = 23,
  DatabaseOpenFailed = 24,
  DatVersionUnsupported = 25,
  OtherLocation = 26,
};

// Text of message `Code` (1 to 26) in `Language` as single-byte code page 1251 text; letters
// that code page lacks read as '?'. Every other code gives the empty text. Callers append to
// texts that end in ": " (code 19: the proxy's status follows).
std::string GetErrorText(TICQLangType Language, int Code);
inline std::string GetErrorText(TICQLangType Language, TErrorText Text) {
  return GetErrorText(Language, static_cast<int>(Text));
}
