/*
 * Builds the requests and packets the client sends to the HTTP gateway and cuts response bodies
 * back into packets. A request header comes from MakeHttpRequest, which the hello, monitor and
 * data variants call with their own URL; a data request's body is made separately, and its size
 * must be passed in as the content length. On the way back, SplitGatewayBody walks the length
 * fields and fills one record per packet, leaving FLAP bytes where they lie in the caller's
 * buffer. No state is kept between calls, so the caller holds the session id and sequence number.
 */
#include "icq/net/gateway_packets.h"

#include <cstdio>

#include "icq/works/text_conv.h"

namespace {

// Shared by MakeHttpRequest and MaskProxyCredentials, so the mask looks for exactly the text that
// was written.
constexpr std::string_view kProxyAuthorization = "Proxy-Authorization: Basic ";

// Offsets in a received packet, counted from the byte after its length field.
constexpr size_t kTypeOffset = 2;
// The id's four 32-bit values fill offsets 10 to 25, which puts the host's length word at 26.
constexpr size_t kSessionIdOffset = 10;
constexpr size_t kHelloHostOffset = 26;
// Version (2), type (2) and two fixed 32-bit words (8) come first. This equals kMinGatewayPacket,
// so a packet that passed the length check has at least zero data bytes.
constexpr size_t kDataOffset = 12;

void PutWord(std::string& out, uint32_t value) {
  out.push_back(static_cast<char>(value >> 8 & 0xFF));
  out.push_back(static_cast<char>(value & 0xFF));
}

void PutDWord(std::string& out, uint32_t value) {
  PutWord(out, value >> 16);
  PutWord(out, value & 0xFFFF);
}

uint16_t GetWord(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t GetDWord(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// A host name or dotted address, and nothing that could end a request line.
bool IsHostName(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Reads the fields of a hello reply of `len` bytes; false when they do not fit or the host is
// no host name.
bool ReadHello(const uint8_t* body, size_t len, TGatewayRecord& record, std::string& fault) {
  // Covers the id and the host's length word, 28 bytes in all, before either is read.
  if (len < kHelloHostOffset + 2) {
    fault = "the gateway's hello reply is too short for its session id";
    return false;
  }
  uint32_t id[4];
  for (size_t i = 0; i < 4; ++i) id[i] = GetDWord(body + kSessionIdOffset + 4 * i);
  record.SessionId = GatewaySessionId(id);
  const size_t host_len = GetWord(body + kHelloHostOffset);
  const size_t host_end = kHelloHostOffset + 2 + host_len;
  // The two extra bytes are the port. With a 9-byte host, host_end is 26 + 2 + 9 = 37 and the
  // packet needs at least 39 bytes.
  if (len < host_end + 2) {
    fault = "the gateway's hello reply is too short for its host and port";
    return false;
  }
  record.Host.assign(reinterpret_cast<const char*>(body + kHelloHostOffset + 2), host_len);
  if (!IsHostName(record.Host)) {
    fault = "the gateway's hello reply names no valid host";
    return false;
  }
  // The port is read low byte first, unlike the other fields here: bytes 0x50 0x00 give 80.
  record.Port = static_cast<uint16_t>(body[host_end] | body[host_end + 1] << 8);
  return true;
}

}  // namespace

std::string MakeGatewayHeader(uint16_t type, uint32_t payload_len) {
  std::string out;
  out.reserve(kGatewayHeaderSize);
  // The length field does not count its own two bytes: a 20-byte payload gives 20 + 14 - 2 = 32.
  // PutWord keeps only the low 16 bits, hence the limit on payload_len.
  PutWord(out, payload_len + kGatewayHeaderSize - 2);
  PutWord(out, kGatewayVersion);
  PutWord(out, type);
  PutDWord(out, 0);
  PutDWord(out, 1);
  return out;
}

std::string MakeGatewayLoginPayload(const std::string& host, uint16_t port) {
  const std::string name = host.size() > 255 ? host.substr(0, 255) : host;
  std::string out;
  PutWord(out, static_cast<uint32_t>(name.size()));
  out += name;
  PutWord(out, port);
  return out;
}

std::string MakeHttpRequest(std::string_view method, std::string_view url, std::string_view host,
                            std::string_view password, std::string_view user, bool authenticate,
                            uint32_t content_length) {
  std::string out;
  out.reserve(256 + url.size() + host.size());
  out.append(method).append(" ").append(url).append(" HTTP/1.0\r\n");
  out += "user-agent: Mozilla/4.08 [en] (WinNT; U ;Nav)\r\n";
  if (content_length != 0) {
    out += "content-length: " + std::to_string(content_length) + "\r\n";
  }
  if (authenticate) {
    std::string credentials(user);
    credentials.append(":").append(password);
    out.append(kProxyAuthorization).append(Base64Encode(credentials)).append("\r\n");
  }
  out += "cache-control: no-store, no-cache\r\nhost: ";
  out.append(host).append("\r\nconnection: close\r\npragma: no-cache\r\n\r\n");
  return out;
}

std::string GatewayAuthority(std::string_view host, uint16_t port) {
  // An IPv6 address goes in brackets, or its colons would read as the port's.
  std::string out =
      host.find(':') == std::string_view::npos ? std::string(host) : "[" + std::string(host) + "]";
  if (port != 80 && port != 0) out += ":" + std::to_string(port);
  return out;
}

std::string MakeGatewayHelloRequest(std::string_view gateway, const TGatewayCredentials& auth) {
  const std::string url = "http://" + std::string(gateway) + "/hello";
  return MakeHttpRequest("GET", url, gateway, auth.Password, auth.User, auth.Authenticate, 0);
}

std::string MakeGatewayMonitorRequest(std::string_view gateway, std::string_view session_id,
                                      const TGatewayCredentials& auth) {
  const std::string url =
      "http://" + std::string(gateway) + "/monitor?sid=" + std::string(session_id);
  return MakeHttpRequest("GET", url, gateway, auth.Password, auth.User, auth.Authenticate, 0);
}

std::string MakeGatewayDataRequest(std::string_view gateway, std::string_view session_id,
                                   uint16_t sequence, uint32_t content_length,
                                   const TGatewayCredentials& auth) {
  const std::string url = "http://" + std::string(gateway) +
                          "/data?sid=" + std::string(session_id) +
                          "&seq=" + std::to_string(sequence);
  return MakeHttpRequest("POST", url, gateway, auth.Password, auth.User, auth.Authenticate,
                         content_length);
}

std::string MaskProxyCredentials(std::string_view request) {
  std::string out(request);
  size_t at = out.find(kProxyAuthorization);
  while (at != std::string::npos) {
    const size_t value = at + kProxyAuthorization.size();
    size_t end = out.find("\r\n", value);
    // A value with no line end after it is masked up to the end of the text.
    if (end == std::string::npos) end = out.size();
    out.replace(value, end - value, "*****");
    // The search resumes after the prefix just handled, so the same header is not found again and
    // the loop ends.
    at = out.find(kProxyAuthorization, value);
  }
  return out;
}

std::string GatewaySessionId(const uint32_t (&id)[4]) {
  // Four groups of eight digits and the terminating zero. The zero padding keeps the id at 32
  // digits even when a value is small.
  char digits[33];
  std::snprintf(digits, sizeof digits, "%08x%08x%08x%08x", id[0], id[1], id[2], id[3]);
  return digits;
}

TGatewayBody SplitGatewayBody(const uint8_t* bytes, size_t count) {
  TGatewayBody out;
  size_t pos = 0;
  while (pos != count) {
    // pos never passes count, because a packet is stepped over only after it was found to fit; the
    // subtractions here cannot wrap.
    if (count - pos < 2) {
      out.Fault = "a stray byte after the last packet";
      return out;
    }
    const uint16_t len = GetWord(bytes + pos);
    if (len < kMinGatewayPacket || len > kMaxGatewayPacket) {
      out.Fault = "a packet length of " + std::to_string(len) +
                  " (allowed: " + std::to_string(kMinGatewayPacket) + " to " +
                  std::to_string(kMaxGatewayPacket) + ")";
      return out;
    }
    if (count - pos - 2 < len) {
      out.Fault = "a packet of " + std::to_string(len) + " bytes runs past the end of the body";
      return out;
    }
    const uint8_t* body = bytes + pos + 2;
    TGatewayRecord record;
    record.Type = GetWord(body + kTypeOffset);
    if (record.Type == GW_HELLO) {
      // A faulty hello is not added to Records, but the packets read before it stay there for the
      // caller to act on.
      if (!ReadHello(body, len, record, out.Fault)) return out;
    } else if (record.Type == GW_DATA) {
      // The record borrows these bytes, so the caller's buffer must outlive it. A packet of the
      // minimum length yields a FlapLen of 0.
      record.Flap = body + kDataOffset;
      record.FlapLen = len - kDataOffset;
    }
    out.Records.push_back(std::move(record));
    pos += size_t{len} + 2;
  }
  return out;
}

std::string MakeGatewayDataBody(std::string_view flap_bytes) {
  std::string out;
  // Rounds up. With 8180 payload bytes to a packet, 8181 bytes need (8181 + 8179) / 8180 = 2
  // packets; empty input needs none and gives an empty body.
  const size_t packets = (flap_bytes.size() + kMaxGatewayPayload - 1) / kMaxGatewayPayload;
  out.reserve(flap_bytes.size() + packets * kGatewayHeaderSize);
  for (size_t pos = 0; pos < flap_bytes.size(); pos += kMaxGatewayPayload) {
    // The cut ignores FLAP frame borders, so a frame may begin in one packet and end in the next.
    const std::string_view piece = flap_bytes.substr(pos, kMaxGatewayPayload);
    out += MakeGatewayHeader(GW_DATA, static_cast<uint32_t>(piece.size()));
    out.append(piece);
  }
  return out;
}
