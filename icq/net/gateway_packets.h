// The HTTP gateway's wire: the packets that travel inside HTTP bodies, the three requests
// the client sends through the HTTP proxy, and the reader of a response body. FLAP frames
// ride in type-5 packets both ways. Pure functions of their arguments; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr uint16_t kGatewayVersion = 0x0443;
// Length field, version, type and the two fixed words before a packet's payload.
inline constexpr uint32_t kGatewayHeaderSize = 14;
// A packet's length field counts the bytes after it: at least the rest of the header, and
// never more than this.
inline constexpr uint16_t kMinGatewayPacket = 12;
inline constexpr uint16_t kMaxGatewayPacket = 8192;
// The most FLAP bytes one outgoing type-5 packet carries.
inline constexpr uint32_t kMaxGatewayPayload = kMaxGatewayPacket - (kGatewayHeaderSize - 2);

enum TGatewayPacketType : uint16_t {
  GW_HELLO = 2,    // the gateway's answer to the hello request: the session
  GW_CONNECT = 3,  // sent: which OSCAR server the gateway is to connect to
  GW_DATA = 5,     // FLAP bytes
  GW_CLOSE = 7,    // the server side ended the session
};

// The proxy credentials every request carries when Authenticate is set.
struct TGatewayCredentials {
  std::string User;
  std::string Password;
  bool Authenticate = false;
};

// The 14-byte header of an outgoing packet whose payload has `payload_len` bytes.
// REQUIRES: payload_len <= kMaxGatewayPayload.
std::string MakeGatewayHeader(uint16_t type, uint32_t payload_len);
// Payload of the type-3 packet: the server host as word text, then its port big-endian.
// A host longer than 255 bytes is cut (no OSCAR host name is that long).
std::string MakeGatewayLoginPayload(const std::string& host, uint16_t port);

// One HTTP/1.0 request header for the proxy, ending with its empty line. content-length only
// when `content_length` is not 0; Proxy-Authorization (Basic) only when `authenticate`.
std::string MakeHttpRequest(std::string_view method, std::string_view url, std::string_view host,
                            std::string_view password, std::string_view user, bool authenticate,
                            uint32_t content_length);
// The gateway's address as URLs and the host header name it: the host alone for port 80
// (and for 0, which names no port), else "host:port"; an IPv6 address in brackets.
std::string GatewayAuthority(std::string_view host, uint16_t port);
// `gateway` is the authority of the hello request ("host" or "host:port").
std::string MakeGatewayHelloRequest(std::string_view gateway, const TGatewayCredentials& auth);
std::string MakeGatewayMonitorRequest(std::string_view gateway, std::string_view session_id,
                                      const TGatewayCredentials& auth);
// A data POST whose body has `content_length` bytes.
std::string MakeGatewayDataRequest(std::string_view gateway, std::string_view session_id,
                                   uint16_t sequence, uint32_t content_length,
                                   const TGatewayCredentials& auth);
// The request as a log may show it: the Proxy-Authorization value replaced by "*****".
std::string MaskProxyCredentials(std::string_view request);

// The 32 lowercase hexadecimal digits of a session id of four 32-bit values.
std::string GatewaySessionId(const uint32_t (&id)[4]);

// One packet of a response body, as the client acts on it.
struct TGatewayRecord {
  uint16_t Type = 0;  // any value; GW_HELLO, GW_DATA and GW_CLOSE are acted on
  // GW_HELLO: the session and the gateway's address for the next requests.
  std::string SessionId;
  std::string Host;
  uint16_t Port = 0;
  // GW_DATA: the FLAP bytes, pointing into the body given to SplitGatewayBody.
  const uint8_t* Flap = nullptr;
  size_t FlapLen = 0;
};

struct TGatewayBody {
  // The packets up to the first fault, in order.
  std::vector<TGatewayRecord> Records;
  // Empty when the body was read to its end; else why the rest of it was not read.
  std::string Fault;
};

// Cuts a response body into packets. A length field below kMinGatewayPacket or above
// kMaxGatewayPacket, a packet running past the end of the body, a stray last byte, or a
// hello reply too short for its fields or naming a host that is no host name ends the
// reading with Fault set; nothing is read past `count`.
TGatewayBody SplitGatewayBody(const uint8_t* bytes, size_t count);

// A data POST's body for the queued FLAP bytes: one type-5 packet, or several in a row when
// the bytes exceed kMaxGatewayPayload (a packet's length field could not count them).
std::string MakeGatewayDataBody(std::string_view flap_bytes);
