// A scripted HTTP gateway on 127.0.0.1 for the gateway mode's unit tests: it reads one request
// per connection, records it, and answers as the gateway would. /hello gets a hello reply
// naming this peer; /monitor is held until the test pushes a body (or a whole raw response);
// /data gets the test's data answer, held while the test holds POSTs. Requests are recorded
// in arrival order; every wait gives up after a timeout, so a test never hangs on it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/loopback_peer.h"
#include "tests/support/wire_bytes.h"

namespace velmora_test {

struct GatewayRequest {
  std::string header;       // the request line and headers, up to and including the empty line
  std::string body;         // content-length bytes
  std::string Url() const;  // the second word of the request line
  bool Is(std::string_view path) const;  // the URL's path ("/hello", "/monitor", "/data")
};

// A gateway packet as the gateway writes it: the 14-byte header, then `payload`.
Bytes GatewayPacket(uint16_t type, const Bytes& payload);
// A hello reply packet: session id words, host and port (little-endian).
Bytes GatewayHello(const uint32_t (&sid)[4], const std::string& host, uint16_t port);
// A whole "200 OK" response with Content-Length for `body`.
std::string OkResponse(const Bytes& body);

class GatewayPeer {
 public:
  // The session id the hello reply gives.
  static constexpr uint32_t kSid[4] = {1, 2, 3, 0x0A0B0C0D};
  static constexpr const char* kSidText =
      "000000010000000200000003"
      "0a0b0c0d";

  GatewayPeer();
  ~GatewayPeer();

  uint16_t port() const { return peer_.port(); }
  // What the hello reply says; by default this peer on 127.0.0.1.
  void SetHelloBody(const Bytes& body);
  // The answer to the next held /monitor request (bodies wait in order); an empty raw
  // answer closes the connection without one, as does an empty data response.
  void PushMonitorBody(const Bytes& body) { PushMonitorResponse(OkResponse(body)); }
  void PushMonitorResponse(const std::string& raw);
  // While held, /data requests are recorded at once but answered only after ReleasePosts.
  void HoldPosts();
  void ReleasePosts();
  // The raw answer to every /data request; by default 200 OK with a body holding a close
  // packet, which the client must not read.
  void SetDataResponse(const std::string& raw);

  std::vector<GatewayRequest> Requests();
  std::vector<GatewayRequest> Requests(std::string_view path);
  // Waits (without running any loop) until `n` requests of the path have come.
  bool WaitRequests(std::string_view path, size_t n, int timeout_ms = kPeerTimeoutMs);
  // Connections whose handler has ended (answered or given up).
  int finished() const { return peer_.finished(); }

 private:
  void Serve(PeerConnection& c);
  bool ReadRequest(PeerConnection& c, GatewayRequest& request);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<GatewayRequest> requests_;
  std::deque<std::string> monitor_responses_;
  Bytes hello_body_;
  std::string data_response_;
  bool hold_posts_ = false;
  bool stopping_ = false;
  LoopbackPeer peer_;  // last: its handlers use the fields above
};

}  // namespace velmora_test
