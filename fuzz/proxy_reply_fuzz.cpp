// Feeds arbitrary proxy replies, cut into arbitrary chunks, to the SOCKS4, SOCKS5, HTTPS and
// HTTP response sockets, without a thread or a network. Input: byte 0 picks the socket and
// its settings, byte 1 the chunk sizes; the rest is what the proxy sends. Checked for any
// input: no event before the handshake ends, at most one refusal, and data only after it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "icq/net/http_socket.h"
#include "icq/net/https_socket.h"
#include "icq/net/socks4_socket.h"
#include "icq/net/socks5_socket.h"
#include "platform/main_loop.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

TEventSocket* MakeSocket(platform::TMainLoop* loop, uint8_t pick) {
  TEventSocket* s;
  switch (pick % 4) {
    case 0:
      s = new TSOCKS4Socket(loop);
      break;
    case 1:
      s = new TSOCKS5Socket(loop);
      break;
    case 2:
      s = new THTTPSSocket(loop);
      break;
    default:
      s = new THTTPSocket(loop);
      break;
  }
  s->DestHost = "login.icq.com";
  s->DestAddress = 0x0100007F;
  s->DestPort = 5190;
  s->UseAuth = (pick & 0x04) != 0;
  s->RemoteResolve = (pick & 0x08) != 0;
  s->AuthUser = "user";
  s->AuthPassword = "password";
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static platform::TMainLoop loop;
  const uint8_t pick = data[0];
  const size_t chunk = data[1] == 0 ? size : data[1];
  const bool http = pick % 4 == 3;
  data += 2;
  size -= 2;

  TSocketPtr<TEventSocket> socket(MakeSocket(&loop, pick));
  int connects = 0, failures = 0, receives = 0;
  size_t received = 0;
  socket->_OnConnect = [&](void*) { ++connects; };
  socket->_OnError = [&](void*, TErrorType, const std::string& text) {
    Check(!text.empty());
    ++failures;
  };
  socket->_OnConnectError = [&](void*) { ++failures; };
  socket->_OnReceive = [&](void*, const uint8_t*, uint32_t len) {
    Check(socket->Ready && failures == 0 && len <= size);
    ++receives;
    received += len;
  };
  socket->FeedConnect();
  Check(failures == 0);
  Check(connects == (http ? 1 : 0));  // only the HTTP reader reports TCP alone
  for (size_t pos = 0; pos < size; pos += chunk) {
    size_t n = size - pos < chunk ? size - pos : chunk;
    socket->FeedReceive(data + pos, static_cast<uint32_t>(n));
  }
  Check(failures <= 1);  // a refused handshake closes the socket: nothing follows
  Check(!(failures == 1 && socket->Ready));
  Check(received <= size);
  if (!http) Check(connects == (socket->Ready ? 1 : 0));
  if (receives > 0) Check(socket->Ready);
  return 0;
}
