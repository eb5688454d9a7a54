/*
 * Opens a tunnel through a SOCKS4 proxy: one request goes out on connect, then the reply is
 * gathered byte by byte, however the stream splits it, until its eighth byte decides between
 * tunnel and refusal.
 */
#include "icq/net/socks4_socket.h"

#include <cstring>

namespace {

constexpr uint8_t kGranted = 0x5A;
constexpr uint16_t kReplyLength = 8;

}  // namespace

std::string MakeSocks4Request(uint16_t DestPort, uint32_t DestAddress, bool RemoteResolve,
                              const std::string& UserId) {
  std::string request = {4, 1, static_cast<char>(DestPort >> 8), static_cast<char>(DestPort)};
  if (RemoteResolve) {
    request.append({0, 0, 0, 1});  // 0.0.0.1: the host name follows the user id
  } else {
    char address[4];
    std::memcpy(address, &DestAddress, 4);
    request.append(address, 4);
  }
  request += UserId;
  request += '\0';
  return request;
}

void TSOCKS4Socket::DoConnect() {
  TEventSocket::DoConnect();
  if (Ready || Terminated()) return;
  std::string user = UseAuth ? AuthUser : std::string();
  // The field ends at its first zero byte on the wire, so one inside it would make the proxy read
  // the rest as something else.
  if (!CheckField(user, "SOCKS4 user name", true)) return;
  if (RemoteResolve && !CheckField(DestHost, "SOCKS4 host name", true)) return;
  ReplyCount = 0;
  SendText(MakeSocks4Request(DestPort, DestAddress, RemoteResolve, user));
  if (RemoteResolve) SendText(DestHost + '\0');
}

void TSOCKS4Socket::DoReceive() {
  TEventSocket::DoReceive();
  if (Ready || Terminated()) return;
  const uint8_t* data = RecvData();
  uint32_t len = RecvLen();
  for (uint32_t i = 0; i < len; ++i) {
    Reply[ReplyCount++] = data[i];
    if (ReplyCount < kReplyLength) continue;
    ReplyCount = 0;
    // Only the reply code counts; the version byte and the bound address are not examined.
    if (Reply[1] != kGranted) {
      RefuseHandshake(TErrorText::Socks4Refused);
      return;
    }
    // Tunnel data may arrive in the same read as the reply: of 20 bytes, i is 7 here and the 12
    // after it are passed on.
    TunnelReady(data + i + 1, len - i - 1);
    return;
  }
}
