/*
 * Compares what the gateway functions build and read with bytes spelled out by hand. The request
 * tests match HTTP texts byte for byte, so header order, spelling and line ends all count. The
 * packet tests do the same for the binary header, the login payload and the data body. The
 * remaining tests feed packets, whole and damaged, to SplitGatewayBody, which returns the records
 * read before the first fault together with the fault's text, empty when the body was in order.
 */
#include "icq/net/gateway_packets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/gateway_peer.h"
#include "tests/support/wire_bytes.h"

namespace {

using velmora_test::AsText;
using velmora_test::BE;
using velmora_test::Bytes;
using velmora_test::GatewayHello;
using velmora_test::GatewayPacket;
using velmora_test::Slice;
using velmora_test::Text;
using velmora_test::operator+;

const char kAgent[] = "user-agent: Mozilla/4.08 [en] (WinNT; U ;Nav)\r\n";
const char kTail[] = "connection: close\r\npragma: no-cache\r\n\r\n";

TEST(GatewayRequests, TextsByteForByte) {
  // Name and password are filled in although the flag is false, so a Proxy-Authorization line in
  // these requests would show that the flag was ignored.
  const TGatewayCredentials none{"bot", "secret", false};
  // base64("bot:secret")
  const TGatewayCredentials basic{"bot", "secret", true};
  struct Row {
    const char* name;
    std::string got;
    std::string want;
  };
  // The optional lines have fixed places: content-length comes right after the user agent, and
  // Proxy-Authorization before cache-control. In the last row the first 40 characters end just
  // after "HTTP/", which is enough to show the whole sequence number.
  const std::vector<Row> rows = {
      {"hello, no authentication", MakeGatewayHelloRequest("http.proxy.icq.com", none),
       std::string("GET http://http.proxy.icq.com/hello HTTP/1.0\r\n") + kAgent +
           "cache-control: no-store, no-cache\r\nhost: http.proxy.icq.com\r\n" + kTail},
      {"hello to a gateway on its own port, authenticated",
       MakeGatewayHelloRequest("127.0.0.1:8081", basic),
       std::string("GET http://127.0.0.1:8081/hello HTTP/1.0\r\n") + kAgent +
           "Proxy-Authorization: Basic Ym90OnNlY3JldA==\r\n"
           "cache-control: no-store, no-cache\r\nhost: 127.0.0.1:8081\r\n" +
           kTail},
      {"monitor", MakeGatewayMonitorRequest("gw.example", "0123456789abcdef0123456789abcdef", none),
       std::string("GET http://gw.example/monitor?sid=0123456789abcdef0123456789abcdef "
                   "HTTP/1.0\r\n") +
           kAgent + "cache-control: no-store, no-cache\r\nhost: gw.example\r\n" + kTail},
      {"data POST with content length and authentication",
       MakeGatewayDataRequest("gw.example", "00ff", 2, 34, basic),
       std::string("POST http://gw.example/data?sid=00ff&seq=2 HTTP/1.0\r\n") + kAgent +
           "content-length: 34\r\nProxy-Authorization: Basic Ym90OnNlY3JldA==\r\n"
           "cache-control: no-store, no-cache\r\nhost: gw.example\r\n" +
           kTail},
      {"any request: content length 0 is left out",
       MakeHttpRequest("POST", "http://h/x", "h", "", "", false, 0),
       std::string("POST http://h/x HTTP/1.0\r\n") + kAgent +
           "cache-control: no-store, no-cache\r\nhost: h\r\n" + kTail},
      {"sequence numbers are decimal up to 65535",
       MakeGatewayDataRequest("h", "s", 65535, 1, none).substr(0, 40),
       "POST http://h/data?sid=s&seq=65535 HTTP/"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.got, row.want);
  }
}

TEST(GatewayRequests, TheGatewaysPortIsNamedOnlyWhenItIsNot80) {
  EXPECT_EQ(GatewayAuthority("gw.example", 80), "gw.example");
  // Port 0 counts as unset and is left out like 80.
  EXPECT_EQ(GatewayAuthority("gw.example", 0), "gw.example");
  EXPECT_EQ(GatewayAuthority("127.0.0.1", 8081), "127.0.0.1:8081");
  // An IPv6 address has colons of its own, so the brackets are what separates it from the port;
  // they stay even when no port follows.
  EXPECT_EQ(GatewayAuthority("::1", 8081), "[::1]:8081");
  EXPECT_EQ(GatewayAuthority("::1", 80), "[::1]");
}

TEST(GatewayRequests, MaskingHidesTheCredentialsAndNothingElse) {
  const TGatewayCredentials basic{"bot", "secret", true};
  const std::string request = MakeGatewayDataRequest("gw", "s", 1, 10, basic);
  const std::string masked = MaskProxyCredentials(request);
  EXPECT_EQ(masked.find("secret"), std::string::npos);
  // The request carries the password only inside this base64 text, so looking for "secret" alone
  // would pass without any masking.
  EXPECT_EQ(masked.find("Ym90OnNlY3JldA=="), std::string::npos);
  EXPECT_NE(masked.find("Proxy-Authorization: Basic *****\r\ncache-control"), std::string::npos);
  // Without credentials there is nothing to mask and the text must come back unchanged.
  EXPECT_EQ(MaskProxyCredentials(MakeGatewayDataRequest("gw", "s", 1, 10, {})),
            MakeGatewayDataRequest("gw", "s", 1, 10, {}));
}

TEST(GatewayPackets, HeaderLoginPayloadAndDataBody) {
  // The length field does not count itself: 32 is the payload's 20 bytes plus the 12 header bytes
  // that follow the field (2 + 2 + 4 + 4).
  EXPECT_EQ(Bytes(Text(MakeGatewayHeader(GW_CONNECT, 20))),
            BE(32, 2) + BE(0x0443, 2) + BE(3, 2) + BE(0, 4) + BE(1, 4));
  // The host name goes behind its own length, here 13, without a terminating zero; the port
  // follows in big-endian order.
  EXPECT_EQ(Bytes(Text(MakeGatewayLoginPayload("login.icq.com", 5190))),
            BE(13, 2) + Text("login.icq.com") + BE(5190, 2));
  // Up to one packet's worth of FLAP bytes goes behind one header; more is cut into packets
  // whose length fields stay within the limit.
  const Bytes one(kMaxGatewayPayload, 'a');
  EXPECT_EQ(Bytes(Text(MakeGatewayDataBody(AsText(one)))), GatewayPacket(5, one));
  const Bytes more = one + Bytes{'b', 'c'};
  // The cut fills the first packet completely and leaves the two extra bytes to a second one with
  // a header of its own.
  EXPECT_EQ(Bytes(Text(MakeGatewayDataBody(AsText(more)))),
            GatewayPacket(5, one) + GatewayPacket(5, Bytes{'b', 'c'}));
}

// ---- Reading response bodies ----

Bytes Data(const Bytes& flap) {
  return GatewayPacket(5, flap);
}

TEST(SplitGatewayBody, TheSessionIdOfAHelloReply) {
  const uint32_t sid[4] = {1, 2, 3, 0x0A0B0C0D};
  const Bytes body = GatewayHello(sid, "gw.example", 8081);
  const TGatewayBody got = SplitGatewayBody(body.data(), body.size());
  ASSERT_EQ(got.Fault, "");
  ASSERT_EQ(got.Records.size(), 1u);
  EXPECT_EQ(got.Records[0].Type, GW_HELLO);
  // Each of the four words becomes eight lower-case hex digits with leading zeros kept, so the id
  // has 32 characters whatever the values are.
  EXPECT_EQ(got.Records[0].SessionId, std::string("000000010000000200000003") + "0a0b0c0d");
  EXPECT_EQ(got.Records[0].Host, "gw.example");
  // 8081 is 0x1F91; read in the other byte order it would come out as 37151.
  EXPECT_EQ(got.Records[0].Port, 8081);  // little-endian on the wire
}

TEST(SplitGatewayBody, LengthsAndBodiesThatDoNotAddUp) {
  // A packet whose length field is `len`: the 12 header bytes after the field, then FLAP
  // bytes.
  auto sized = [](uint32_t len) {
    // The 12 header bytes are written even when `len` is 11, so only the length field is wrong.
    // The check before the subtraction keeps the unsigned `len - 12` from wrapping to a huge
    // count.
    return BE(len, 2) + BE(0x0443, 2) + BE(5, 2) + BE(0, 4) + BE(1, 4) +
           Bytes(len < 12 ? 0 : len - 12, 'f');
  };
  struct Row {
    const char* name;
    Bytes body;
    std::vector<size_t> flap_lens;  // the data records read
    bool fault;
  };
  const Bytes a = Data(Text("abc"));
  // A fault keeps the records before it and drops everything after it: in the length 11 and 8193
  // rows the second "abc" packet is whole, yet only the first is read. Length 8192 is the largest
  // accepted and gives 8192 - 12 = 8180 data bytes.
  const std::vector<Row> rows = {
      {"empty body", {}, {}, false},
      {"length 12: an empty data packet", sized(12), {0}, false},
      {"length 8192", sized(8192) + a, {8180, 3}, false},
      {"length 11 ends the body", a + sized(11) + a, {3}, true},
      {"length 8193 ends the body", a + sized(8193) + a, {3}, true},
      {"a packet running past the end", a + Slice(a, 0, a.size() - 1), {3}, true},
      {"a stray last byte", a + Bytes{0}, {3}, true},
      {"other types are passed on and ignored", GatewayPacket(9, Text("x")) + a, {0, 3}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TGatewayBody got = SplitGatewayBody(row.body.data(), row.body.size());
    std::vector<size_t> lens;
    for (const TGatewayRecord& r : got.Records) {
      lens.push_back(r.FlapLen);
      if (r.Type == GW_DATA) {
        // Flap points into the caller's buffer instead of owning a copy, so the body has to
        // outlive the records.
        EXPECT_GE(r.Flap, row.body.data());
        EXPECT_LE(r.Flap + r.FlapLen, row.body.data() + row.body.size());
      }
    }
    EXPECT_EQ(lens, row.flap_lens);
    EXPECT_EQ(!got.Fault.empty(), row.fault) << got.Fault;
  }
}

TEST(SplitGatewayBody, AHelloReplyMustHoldItsFieldsAndAHostName) {
  const uint32_t sid[4] = {1, 2, 3, 4};
  const Bytes hello = GatewayHello(sid, "gw", 80);
  // Every shortening of the packet (its length field lowered to match) is refused.
  for (size_t cut = 1; cut + 12 <= hello.size() - 2; ++cut) {
    SCOPED_TRACE("cut " + std::to_string(cut));
    // The 2 is the length field, which does not count itself. The loop stops while `len` is still
    // at least 12, so the refusal has to come from the missing hello fields and not from the
    // minimum length.
    const size_t len = hello.size() - 2 - cut;
    const Bytes body = BE(static_cast<uint32_t>(len), 2) + Slice(hello, 2, len);
    const TGatewayBody got = SplitGatewayBody(body.data(), body.size());
    EXPECT_TRUE(got.Records.empty());
    EXPECT_FALSE(got.Fault.empty());
  }
  // The host ends up in the URL and the host line of later requests, where a line break would
  // start a new header, a slash would change the path and a space would split the request line.
  for (const char* host : {"", "gw\r\nX-Injected: 1", "gw/path", "g w"}) {
    SCOPED_TRACE(host);
    const Bytes body = GatewayHello(sid, host, 80);
    const TGatewayBody got = SplitGatewayBody(body.data(), body.size());
    EXPECT_TRUE(got.Records.empty());
    EXPECT_FALSE(got.Fault.empty());
  }
}

}  // namespace
