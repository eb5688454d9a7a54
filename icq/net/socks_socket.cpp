/*
 * Checks fields before a SOCKS request carries them, and reports a proxy's refusal.
 */
#include "icq/net/socks_socket.h"

bool TSOCKSSocket::CheckField(const std::string& value, const char* what, bool zero_ends_it) {
  if (value.size() > kMaxField) {
    RefuseSetting(std::string(what) + " is longer than " + std::to_string(kMaxField) + " bytes");
    return false;
  }
  if (zero_ends_it && value.find('\0') != std::string::npos) {
    RefuseSetting(std::string(what) + " contains a zero byte");
    return false;
  }
  return true;
}

void TSOCKSSocket::RefuseHandshake(TErrorText code) {
  SetErrorText(code);
  // Set before DoConnectError, so that the reason is in place when the failure is reported.
  ConnectFailure = ErrorMsg;
  DoConnectError();
}
