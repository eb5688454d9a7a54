/*
 * Opens a tunnel through an HTTP proxy: once TCP is up it sends a CONNECT request, then collects
 * the proxy's answer byte by byte until the empty line. A 2xx status hands the socket over through
 * TunnelReady; another status, or a header that fills Response, ends in DoError. Both overrides
 * run the base class first and stop if the socket is already Ready or terminated.
 */
#include "icq/net/https_socket.h"

#include <string_view>

#include "icq/lang/error_texts.h"
#include "icq/net/http_header.h"
#include "icq/works/text_conv.h"
#include "platform/socket.h"

namespace {

constexpr size_t kMaxHostName = 255;

// A host name goes into the request line: no blank, control byte or line break may ride
// along, or it would change the request.
bool FitsRequestLine(const std::string& host) {
  for (char ch : host) {
    // The unsigned type lets bytes from 0x80 up pass; as negative values they would count as
    // control characters.
    auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

THttpsRequest MakeHttpsConnectRequest(const std::string& Target, uint16_t DestPort, bool UseAuth,
                                      const std::string& AuthUser,
                                      const std::string& AuthPassword) {
  THttpsRequest request;
  request.connect_line = "CONNECT " + Target + ":" + std::to_string(DestPort) + " HTTP/1.0\r\n";
  request.user_agent = "User-Agent: Mozilla/4.08 [en] (WinNT; U ;Nav)\r\n";
  if (UseAuth) {
    request.authorization =
        "Proxy-Authorization: Basic " + Base64Encode(AuthUser + ":" + AuthPassword) + "\r\n";
  }
  request.end = "\r\n";
  return request;
}

void THTTPSSocket::DoConnect() {
  TEventSocket::DoConnect();
  if (Ready || Terminated()) return;
  // With RemoteResolve the proxy gets the name and looks it up itself; otherwise it gets the
  // address in dotted form.
  std::string target = RemoteResolve ? DestHost : platform::IPv4ToText(DestAddress);
  if (target.size() > kMaxHostName) {
    RefuseSetting("HTTPS proxy host name is longer than 255 bytes");
    return;
  }
  if (!FitsRequestLine(target)) {
    RefuseSetting("HTTPS proxy host name contains a blank or control character");
    return;
  }
  ResponseLen = 0;
  THttpsRequest request =
      MakeHttpsConnectRequest(target, DestPort, UseAuth, AuthUser, AuthPassword);
  SendText(request.connect_line);
  SendText(request.user_agent);
  if (UseAuth) SendText(request.authorization);
  SendText(request.end);
}

void THTTPSSocket::DoReceive() {
  TEventSocket::DoReceive();
  if (Ready || Terminated()) return;
  const uint8_t* data = RecvData();
  uint32_t len = RecvLen();
  for (uint32_t i = 0; i < len; ++i) {
    Response[ResponseLen++] = data[i];
    if (!EndsWithBlankLine(Response, ResponseLen)) {
      // Tested after the blank line, so a header of exactly 8192 bytes is still accepted, and the
      // next write never goes past Response.
      if (ResponseLen == kResponseCapacity) {  // a header that never ends is refused
        SetErrorText(TErrorText::HttpBufferOverflow);
        DoError();
        return;
      }
      continue;
    }
    std::string_view header(reinterpret_cast<const char*>(Response), ResponseLen);
    // The success test reads only digits and a blank; the lower case shows up in the error text.
    std::string status = LowerCase1251(HttpStatusText(header));
    ResponseLen = 0;
    // Any 2xx answer opens the tunnel ("200 Connection established", "200 OK").
    if (!IsSuccessStatus(status)) {
      ErrorMsg = GetErrorText(Language, TErrorText::HttpInvalidStatus) + status;
      ErrorType = ERR_SOCKET;
      DoError();
      return;
    }
    // Bytes behind the header already belong to the tunnel. If a 50-byte chunk ends the header at
    // i = 39, the 10 bytes from data + 40 are passed on.
    TunnelReady(data + i + 1, len - i - 1);
    return;
  }
}
