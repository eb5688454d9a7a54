/*
 * Plays an HTTP gateway whose answers the test scripts from its own thread. Serve runs on a
 * handler thread of the LoopbackPeer for a connection: it reads one request, records it, picks an
 * answer by path and sends it. mutex_ guards the recorded requests, the scripted answers and the
 * two flags; changed_ wakes both a test waiting for requests and handlers waiting for an answer.
 */
#include "tests/support/gateway_peer.h"

#include <chrono>
#include <cstdlib>

namespace velmora_test {

std::string GatewayRequest::Url() const {
  const size_t first = header.find(' ');
  if (first == std::string::npos) return "";
  const size_t second = header.find(' ', first + 1);
  return header.substr(first + 1,
                       second == std::string::npos ? std::string::npos : second - first - 1);
}

bool GatewayRequest::Is(std::string_view path) const {
  const std::string url = Url();
  const size_t scheme = url.find("://");
  const size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  if (slash == std::string::npos) return false;
  const std::string rest = url.substr(slash);
  return rest.compare(0, path.size(), path) == 0 &&
         (rest.size() == path.size() || rest[path.size()] == '?');
}

// The length field counts the bytes after itself, 2 + 2 + 4 + 4 = 12 plus the payload, so an empty
// payload gives 12 in a 14-byte packet.
Bytes GatewayPacket(uint16_t type, const Bytes& payload) {
  return BE(static_cast<uint32_t>(payload.size() + 12), 2) + BE(0x0443, 2) + BE(type, 2) +
         BE(0, 4) + BE(1, 4) + payload;
}

Bytes GatewayHello(const uint32_t (&sid)[4], const std::string& host, uint16_t port) {
  // The hello reply's session id starts two bytes before where a data packet's payload does.
  Bytes body = BE(0x0443, 2) + BE(2, 2) + BE(0, 6);
  for (uint32_t word : sid) body = body + BE(word, 4);
  body = body + BE(static_cast<uint32_t>(host.size()), 2) + Text(host) + LE(port, 2);
  return BE(static_cast<uint32_t>(body.size()), 2) + body;
}

std::string OkResponse(const Bytes& body) {
  return "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + AsText(body);
}

GatewayPeer::GatewayPeer()
    : hello_body_(GatewayHello(kSid, "127.0.0.1", 0)),
      data_response_(OkResponse(GatewayPacket(7, {}))),
      peer_([this](PeerConnection& c) { Serve(c); }) {
  // The port is known only once peer_ listens, so the reply built with port 0 is replaced here.
  hello_body_ = GatewayHello(kSid, "127.0.0.1", peer_.port());
}

GatewayPeer::~GatewayPeer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // peer_.Stop() does not wake handlers waiting on changed_ and would be stuck joining them
    // until their 10 s deadline, so the flag and the notify come first.
    stopping_ = true;
  }
  changed_.notify_all();
  peer_.Stop();
}

void GatewayPeer::SetHelloBody(const Bytes& body) {
  std::lock_guard<std::mutex> lock(mutex_);
  hello_body_ = body;
}

void GatewayPeer::PushMonitorResponse(const std::string& raw) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    monitor_responses_.push_back(raw);
  }
  changed_.notify_all();
}

void GatewayPeer::HoldPosts() {
  std::lock_guard<std::mutex> lock(mutex_);
  hold_posts_ = true;
}

void GatewayPeer::ReleasePosts() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_posts_ = false;
  }
  changed_.notify_all();
}

void GatewayPeer::SetDataResponse(const std::string& raw) {
  std::lock_guard<std::mutex> lock(mutex_);
  data_response_ = raw;
}

std::vector<GatewayRequest> GatewayPeer::Requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<GatewayRequest> GatewayPeer::Requests(std::string_view path) {
  std::vector<GatewayRequest> out;
  for (const GatewayRequest& r : Requests()) {
    if (r.Is(path)) out.push_back(r);
  }
  return out;
}

// Counts the requests recorded since construction, so n is a running total, not a number of new
// ones.
bool GatewayPeer::WaitRequests(std::string_view path, size_t n, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    size_t count = 0;
    for (const GatewayRequest& r : requests_) count += r.Is(path);
    return count >= n;
  });
}

bool GatewayPeer::ReadRequest(PeerConnection& c, GatewayRequest& request) {
  while (request.header.find("\r\n\r\n") == std::string::npos) {
    // One byte at a time, so that nothing of the body is taken with the header.
    const std::string more = c.Read(1);
    if (more.empty()) return false;
    request.header += more;
  }
  size_t length = 0;
  const size_t at = request.header.find("content-length: ");
  if (at != std::string::npos) length = std::strtoul(request.header.c_str() + at + 16, nullptr, 10);
  request.body = c.Read(length);
  return request.body.size() == length;
}

void GatewayPeer::Serve(PeerConnection& c) {
  GatewayRequest request;
  if (!ReadRequest(c, request)) return;
  std::unique_lock<std::mutex> lock(mutex_);
  // Recorded before any hold, so WaitRequests sees a request that is still unanswered.
  requests_.push_back(request);
  changed_.notify_all();
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  if (request.Is("/hello")) {
    answer = OkResponse(hello_body_);
  } else if (request.Is("/monitor")) {
    // Long poll: held until the test has something to say.
    if (!changed_.wait_until(lock, deadline,
                             [&] { return stopping_ || !monitor_responses_.empty(); }) ||
        stopping_) {
      return;
    }
    answer = monitor_responses_.front();
    monitor_responses_.pop_front();
  } else if (request.Is("/data")) {
    if (!changed_.wait_until(lock, deadline, [&] { return stopping_ || !hold_posts_; }) ||
        stopping_) {
      return;
    }
    // Read after the hold, so a SetDataResponse made meanwhile applies.
    answer = data_response_;
  } else {
    answer = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
  }
  lock.unlock();
  // A handler's return leaves the socket open until the peer stops, so a drop needs an explicit
  // Close.
  if (answer.empty()) {
    c.Close();  // dropped before any response
    return;
  }
  c.Send(answer);
  // Whatever follows the one request on this connection is never answered: collect it until
  // the client closes, as a connection: close server would.
  c.WaitClosed(nullptr, 2000);
}

}  // namespace velmora_test
