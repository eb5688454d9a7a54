/*
 * Negotiates a tunnel through a SOCKS5 proxy as a small state machine. Connecting sends the
 * greeting; each received byte then goes into Reply, and a complete reply moves Stage on and sends
 * the next request, with authentication left out unless the proxy picks it. The last reply hands
 * the connection over to the owner's data, and a refusal at any stage ends the handshake.
 */
#include "icq/net/socks5_socket.h"

#include <cstring>

namespace {

constexpr uint8_t kMethodNone = 0;
constexpr uint8_t kMethodUserPassword = 2;
constexpr uint8_t kNoAcceptableMethod = 0xFF;

}  // namespace

std::string MakeSocks5Greeting(bool UseAuth) {
  return {5, 1, static_cast<char>(UseAuth ? kMethodUserPassword : kMethodNone)};
}

std::string MakeSocks5AuthRequest(const std::string& User, const std::string& Password) {
  std::string msg(1, '\1');
  msg += static_cast<char>(User.size());
  msg += User;
  msg += static_cast<char>(Password.size());
  msg += Password;
  return msg;
}

std::string MakeSocks5ConnectRequest(const std::string& DestHost, uint32_t DestAddress,
                                     uint16_t DestPort, bool RemoteResolve) {
  std::string request = {5, 1, 0};
  if (RemoteResolve) {
    request += '\3';
    request += static_cast<char>(DestHost.size());
    request += DestHost;
  } else {
    request += '\1';
    char address[4];
    std::memcpy(address, &DestAddress, 4);
    request.append(address, 4);
  }
  request += static_cast<char>(DestPort >> 8);
  request += static_cast<char>(DestPort);
  return request;
}

uint16_t Socks5ConnectReplyLength(const uint8_t* Reply, uint16_t Count) {
  if (Count < 4) return 10;
  switch (Reply[3]) {
    case 4:
      return 22;
    case 3:
      // The 7 covers four fixed bytes, the length byte and two port bytes, so a 9-byte name gives
      // 16. Until the length byte is in, 10 keeps the caller waiting.
      return Count < 5 ? 10 : static_cast<uint16_t>(7 + Reply[4]);
    default:
      return 10;
  }
}

void TSOCKS5Socket::DoConnect() {
  TEventSocket::DoConnect();
  if (Ready || Terminated()) return;
  // The name travels behind a length byte instead of up to a terminator, so a zero byte in it is
  // not refused.
  if (RemoteResolve && !CheckField(DestHost, "SOCKS5 host name", false)) return;
  Stage = 0;
  ReplyCount = 0;
  SendText(MakeSocks5Greeting(UseAuth));
}

bool TSOCKS5Socket::SendAuth() {
  // Sent whenever the proxy picks user/password, with what the fields hold.
  if (!CheckField(AuthUser, "SOCKS5 user name", false) ||
      !CheckField(AuthPassword, "SOCKS5 password", false)) {
    return false;
  }
  SendText(MakeSocks5AuthRequest(AuthUser, AuthPassword));
  return true;
}

void TSOCKS5Socket::SendConnectRequest() {
  SendText(MakeSocks5ConnectRequest(DestHost, DestAddress, DestPort, RemoteResolve));
}

void TSOCKS5Socket::DoReceive() {
  TEventSocket::DoReceive();
  if (Ready || Terminated()) return;
  const uint8_t* data = RecvData();
  uint32_t len = RecvLen();
  for (uint32_t i = 0; i < len; ++i) {
    if (ReplyCount >= kReplyCapacity) ReplyCount = 0;  // cannot happen: replies are shorter
    Reply[ReplyCount++] = data[i];
    switch (Stage) {
      case 0:
        if (ReplyCount < 2) break;
        if (Reply[1] == kNoAcceptableMethod) {
          RefuseHandshake(TErrorText::Socks5NoMethod);
          return;
        }
        // Only the count restarts; the bytes stay in Reply, so the chosen method can still be read
        // below.
        ReplyCount = 0;
        if (Reply[1] == kMethodUserPassword) {
          // CheckField has already refused the setting by then, so there is nothing left to
          // report.
          if (!SendAuth()) return;
          Stage = 1;
        } else {
          Stage = 2;
          SendConnectRequest();
        }
        break;
      case 1:
        if (ReplyCount < 2) break;
        if (Reply[1] != 0) {
          RefuseHandshake(TErrorText::Socks5AuthFailed);
          return;
        }
        ReplyCount = 0;
        Stage = 2;
        SendConnectRequest();
        break;
      default:
        // The length is worked out anew for each byte, as it may grow: an IPv6 reply counts as 10
        // until its fourth byte shows that it takes 22.
        if (ReplyCount < Socks5ConnectReplyLength(Reply, ReplyCount)) break;
        ReplyCount = 0;
        if (Reply[0] != 5 || Reply[1] != 0) {
          RefuseHandshake(TErrorText::Socks5Refused);
          return;
        }
        TunnelReady(data + i + 1, len - i - 1);
        return;
    }
  }
}
