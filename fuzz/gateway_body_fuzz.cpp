// Feeds arbitrary gateway responses, cut into arbitrary chunks, to the HTTP response reader
// as the gateway mode uses it, and the body it delivers to the gateway body reader; the FLAP
// bytes of its data packets go on to the frame reassembly. Input: byte 0 picks the chunk
// size (0: one chunk) and, with its top bit, skips the HTTP reader so that the rest is a body
// itself. Checked for any input: at most one body or one refusal, a body no larger than the
// reader's limit, and packets that lie inside the body and keep to their limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "icq/net/gateway_packets.h"
#include "icq/net/http_socket.h"
#include "icq/net/icq_net.h"
#include "platform/main_loop.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool IsLowerHex(const std::string& text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void ReadBody(TICQNet& net, const uint8_t* body, size_t len) {
  const TGatewayBody got = SplitGatewayBody(body, len);
  size_t carried = 0;
  for (const TGatewayRecord& r : got.Records) {
    carried += kGatewayHeaderSize;
    if (r.Type == GW_HELLO) {
      Check(r.SessionId.size() == 32 && IsLowerHex(r.SessionId));
      Check(!r.Host.empty() && r.Host.find_first_of("\r\n /") == std::string::npos);
    }
    if (r.Type == GW_DATA) {
      Check(r.Flap >= body && r.Flap + r.FlapLen <= body + len);
      Check(r.FlapLen <= kMaxGatewayPayload);
      carried += r.FlapLen;
      net.HandleFlapStream(r.Flap, r.FlapLen);
    }
  }
  Check(carried <= len);
  if (got.Fault.empty()) Check(len == 0 || !got.Records.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static platform::TMainLoop loop;
  const uint8_t pick = data[0];
  const size_t chunk = (pick & 0x7F) == 0 ? size : (pick & 0x7F);
  data += 1;
  size -= 1;

  // Frames are reassembled without a socket; a frame error's CloseSockets finds none.
  TICQNet net(&loop);
  net.ProxyType = P_HTTP;
  int frames = 0;
  net.OnHandlePkt = [&](void*, const TFlapHdr& flap, const uint8_t*) {
    Check(flap.Length <= TFlapStream::kMaxFlapData);
    ++frames;
  };
  if (pick & 0x80) {
    ReadBody(net, data, size);
    return 0;
  }

  TSocketPtr<THTTPSocket> socket(new THTTPSocket(&loop));
  int bodies = 0, failures = 0;
  socket->_OnError = [&](void*, TErrorType, const std::string& text) {
    Check(!text.empty());
    ++failures;
  };
  socket->_OnReceive = [&](void*, const uint8_t* body, uint32_t len) {
    Check(failures == 0 && bodies == 0);
    Check(len < THTTPSocket::kResponseCapacity);
    ++bodies;
    ReadBody(net, body, len);
  };
  socket->FeedConnect();
  // The owner replaces the socket once its one response has come, as the gateway mode does.
  for (size_t pos = 0; pos < size && bodies == 0; pos += chunk) {
    const size_t n = size - pos < chunk ? size - pos : chunk;
    socket->FeedReceive(data + pos, static_cast<uint32_t>(n));
  }
  Check(bodies + failures <= 1);
  return 0;
}
