#include "icq/net/http_socket.h"

#include <string>
#include <string_view>

#include "icq/lang/error_texts.h"
#include "icq/net/http_header.h"

namespace {

// Header and body together must fit one receive of the gateway's frames.
constexpr uint64_t kMaxResponse = 65535;

}  // namespace

void THTTPSocket::DoConnect() {
  // Raised while not Ready, so that the owner writes its request at once.
  if (!Ready && !Discarded() && _OnConnect) {
    _OnConnect(Sender());
  } else {
    TEventSocket::DoConnect();
  }
  ContentLength = 0;
  ResponseLen = 0;
  header_read_ = false;
}

bool THTTPSocket::TakeHeader() {
  header_read_ = true;
  std::string_view header(reinterpret_cast<const char*>(Response), ResponseLen);
  std::string status = HttpStatusText(header);
  if (status != "200 OK") {
    ErrorMsg = GetErrorText(Language, TErrorText::HttpInvalidStatus) + status;
    ErrorType = ERR_SOCKET;
    DoError();
    return false;
  }
  uint64_t length = 0;
  std::string value;
  if (ReadContentLength(header, &length, &value) == TContentLength::Invalid) {
    ErrorMsg = "Http proxy returned invalid Content-Length: " + value;
    ErrorType = ERR_SOCKET;
    DoError();
    return false;
  }
  if (length > kMaxResponse || length + ResponseLen > kMaxResponse) {
    SetErrorText(TErrorText::HttpBufferOverflow);
    DoError();
    return false;
  }
  ContentLength = static_cast<uint32_t>(length);
  ResponseLen = 0;  // the body is collected from the start of Response
  return true;
}

void THTTPSocket::DoReceive() {
  TEventSocket::DoReceive();
  if (Ready || Terminated()) return;
  const uint8_t* data = RecvData();
  uint32_t len = RecvLen();
  for (uint32_t i = 0; i < len; ++i) {
    if (ResponseLen == kResponseCapacity) {  // a header that never ends
      SetErrorText(TErrorText::HttpBufferOverflow);
      DoError();
      return;
    }
    Response[ResponseLen++] = data[i];
    if (!header_read_ && EndsWithBlankLine(Response, ResponseLen) && !TakeHeader()) return;
    if (header_read_ && ResponseLen == ContentLength) {
      // One response per socket: bytes after the body are not read.
      Ready = true;
      SetRecvData(Response, ResponseLen);
      DoReceive();
      return;
    }
  }
}
