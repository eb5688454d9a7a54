// The proxy handshakes fed with bytes, without a thread or a network: what each queues, and
// what the owner sees for each reply.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "icq/lang/error_texts.h"
#include "icq/net/http_socket.h"
#include "icq/net/https_socket.h"
#include "icq/net/socks4_socket.h"
#include "icq/net/socks5_socket.h"
#include "platform/socket.h"
#include "tests/icq/net/socket_events.h"

namespace {

using velmora_test::SocketEvents;
using Chunks = std::vector<std::string>;

// Each int becomes exactly one byte, zeros included, which a plain string literal would cut short:
// Bytes({0, 0x5A}) has size 2. Values above 127 keep their bit pattern when narrowed to char.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// Takes every queued chunk off the socket's send queue.
Chunks TakeQueued(TCustomSocket& socket) {
  // The chunks stay separate instead of being joined, so a test also checks where one queued piece
  // ends and the next begins.
  Chunks chunks;
  std::string buffer(TNetBuffer::kMaxChunk, '\0');
  // The queue serves as its own lock. It is held through the whole loop, so that the chunk deleted
  // is the one just peeked.
  std::lock_guard<TNetBuffer> lock(socket.SendQueue());
  // PeekFirst copies the front chunk and leaves it queued; a length of zero ends the loop. Without
  // DeleteFirst the same chunk would come back forever.
  while (int n = socket.SendQueue().PeekFirst(buffer.data())) {
    chunks.emplace_back(buffer.data(), static_cast<size_t>(n));
    socket.SendQueue().DeleteFirst();
  }
  return chunks;
}

void Feed(TCustomSocket& socket, const std::string& bytes) {
  socket.FeedReceive(reinterpret_cast<const uint8_t*>(bytes.data()),
                     static_cast<uint32_t>(bytes.size()));
}

// One socket of type T with a recorder attached. The socket gets the loop's address, so the loop
// is declared first: it is built before the socket and destroyed after it.
template <typename T>
class Handshake {
 public:
  Handshake() : socket(new T(&loop)) {
    // Both forms of the destination are filled in, since RemoteResolve decides whether the name or
    // the address goes into the request. Port 5190 shows up in the expected bytes as 0x14, 0x46,
    // high byte first: 20 * 256 + 70.
    socket->DestHost = "icq.net";
    socket->DestAddress = platform::ParseIPv4("10.1.2.3");
    socket->DestPort = 5190;
    events.Watch(*socket);
  }
  T* operator->() { return socket.get(); }

  platform::TMainLoop loop;
  TSocketPtr<T> socket;
  SocketEvents events;
};

// A complete SOCKS4 reply is eight bytes long, and the second one, 0x5A, says the request was
// granted.
const std::string kGranted4 = Bytes({0, 0x5A, 0, 0, 0, 0, 0, 0});
const std::string kData20 = "twenty bytes of data";

TEST(Socks4Handshake, Requests) {
  struct Case {
    const char* name;
    bool remote_resolve, use_auth;
    Chunks expected;
  };
  // A request is version 4, command 1, port, address, user id and a closing zero. In the 4a form
  // the host name follows as a second chunk with a zero of its own. Adding the character '\0' to a
  // std::string appends a real byte, so the expected lengths include it.
  const Case cases[] = {
      {"4a: address 0.0.0.1, then the host name",
       true,
       false,
       {Bytes({4, 1, 0x14, 0x46, 0, 0, 0, 1, 0}), std::string("icq.net") + '\0'}},
      {"resolved here, user id left out",
       false,
       false,
       {Bytes({4, 1, 0x14, 0x46, 10, 1, 2, 3, 0})}},
      {"with user id", false, true, {Bytes({4, 1, 0x14, 0x46, 10, 1, 2, 3}) + "bob" + '\0'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handshake<TSOCKS4Socket> h;
    h->RemoteResolve = c.remote_resolve;
    h->UseAuth = c.use_auth;
    // The name is set in every case, so the two cases with UseAuth off also prove that it stays
    // out of the request.
    h->AuthUser = "bob";
    h->FeedConnect();
    EXPECT_EQ(TakeQueued(*h.socket), c.expected);
    EXPECT_TRUE(h.events.log.empty());  // nothing reaches the owner before the reply
  }
}

TEST(Socks4Handshake, Replies) {
  struct Case {
    const char* name;
    Chunks replies;
    std::vector<std::string> events;
    std::string data;
  };
  // The 28-byte cases put 20 bytes behind the 8-byte reply. After a grant they must come out as
  // one receive that follows the connect; after a refusal they must not come out at all.
  const Case cases[] = {
      {"granted", {kGranted4}, {"connect"}, ""},
      {"split 3 + 5, judged once all 8 are in",
       {kGranted4.substr(0, 3), kGranted4.substr(3)},
       {"connect"},
       ""},
      {"left-over bytes are data", {kGranted4 + kData20}, {"connect", "receive 20"}, kData20},
      {"later chunks are data", {kGranted4, "abc"}, {"connect", "receive 3"}, "abc"},
      {"only the code counts", {Bytes({9, 0x5A, 1, 2, 3, 4, 5, 6})}, {"connect"}, ""},
      {"rejected; the rest is dropped",
       {Bytes({0, 0x5B, 0, 0, 0, 0, 0, 0}) + kData20},
       {"connect error"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handshake<TSOCKS4Socket> h;
    h->FeedConnect();
    // Each element is fed by a call of its own, so a reply in two elements tests that the socket
    // keeps a partial reply between calls.
    for (const std::string& r : c.replies) Feed(*h.socket, r);
    EXPECT_EQ(h.events.log, c.events);
    EXPECT_EQ(h.events.received, c.data);
    // Every case lists at least one event, so index 0 exists.
    if (c.events[0] == "connect error") {
      EXPECT_EQ(h->ErrorMsg, "SOCKS4 server cannot connect to remote server");
      EXPECT_FALSE(h->Ready);
    }
  }
}

TEST(Socks4Handshake, CloseInsideOnConnectDropsTheLeftOver) {
  Handshake<TSOCKS4Socket> h;
  // This replaces the handler installed by Watch, so "connect" is not logged here. The 20 bytes
  // behind the reply are already in the socket when the handler closes it, and they must not be
  // delivered afterwards.
  h->_OnConnect = [&](void*) { h->Close(); };
  h->FeedConnect();
  Feed(*h.socket, kGranted4 + kData20);
  EXPECT_EQ(h.events.receives, 0);
}

TEST(Socks4Handshake, DiscardInsideOnConnectIsSafe) {
  Handshake<TSOCKS4Socket> h;
  // The owner lets go of the socket while that socket is still inside FeedReceive and has 20 bytes
  // left to handle. The object therefore has to outlive the handler, and the live count of zero
  // below shows that it is gone once the feed has returned.
  h->_OnConnect = [&](void*) { h.socket.reset(); };
  h->FeedConnect();
  Feed(*h.socket, kGranted4 + kData20);  // frees the socket once the feed returns
  EXPECT_EQ(h.socket, nullptr);
  EXPECT_EQ(TCustomSocket::LiveCount(), 0);
}

TEST(ProxyLimits, SettingsThatDoNotFitAreRefusedBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    int kind;  // 4, 5 or 443
    std::string user, password, host;
    bool remote_resolve;
    std::string error;
  };
  // 256 is the first length refused and 255 the last one accepted. SOCKS5 puts a single length
  // byte before the name, and 255 is the most it can hold.
  const std::string long_name(256, 'a');
  const std::string longest(255, 'a');
  // An empty error means the settings are accepted and a first request is queued. A long host name
  // matters only if it is sent, so the same 256 bytes pass once RemoteResolve is off. The name
  // with a zero byte needs the explicit length 3, or the string would end after "a". A line break
  // in the host would end the CONNECT line early.
  const Case cases[] = {
      {"SOCKS4 user", 4, long_name, "", "h", false, "SOCKS4 user name is longer than 255 bytes"},
      {"SOCKS4 user with a zero byte", 4, std::string("a\0b", 3), "", "h", false,
       "SOCKS4 user name contains a zero byte"},
      {"SOCKS4a host", 4, "u", "", long_name, true, "SOCKS4 host name is longer than 255 bytes"},
      {"SOCKS4a longest host fits", 4, "u", "", longest, true, ""},
      {"SOCKS5 host", 5, "u", "p", long_name, true, "SOCKS5 host name is longer than 255 bytes"},
      {"SOCKS5 host resolved here is not sent", 5, "u", "p", long_name, false, ""},
      {"HTTPS host", 443, "u", "p", long_name, true,
       "HTTPS proxy host name is longer than 255 bytes"},
      {"HTTPS host with a line break", 443, "u", "p", "a.example\r\nX-Evil: 1", true,
       "HTTPS proxy host name contains a blank or control character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::TMainLoop loop;
    SocketEvents events;
    TEventSocket* raw;
    if (c.kind == 4) {
      raw = new TSOCKS4Socket(&loop);
    } else if (c.kind == 5) {
      raw = new TSOCKS5Socket(&loop);
    } else {
      raw = new THTTPSSocket(&loop);
    }
    // From here on the smart pointer owns the socket. It is declared after the loop and the
    // recorder, so it is destroyed before both.
    TSocketPtr<TEventSocket> s(raw);
    s->UseAuth = true;
    s->AuthUser = c.user;
    s->AuthPassword = c.password;
    s->DestHost = c.host;
    s->RemoteResolve = c.remote_resolve;
    events.Watch(*s);
    s->FeedConnect();
    if (c.error.empty()) {
      EXPECT_TRUE(events.log.empty());
      EXPECT_FALSE(TakeQueued(*s).empty());
    } else {
      // The number in the text is the TErrorType value as SocketEvents prints it. Comparing the
      // whole log also shows that no connect, disconnect or connect error accompanies the refusal.
      EXPECT_EQ(events.log, (std::vector<std::string>{"error 3: " + c.error}));
      EXPECT_TRUE(TakeQueued(*s).empty());
      EXPECT_FALSE(s->Active());
    }
  }
}

TEST(Socks5Handshake, RequestBuilders) {
  // The greeting is version 5, a count of one method, and that method: 0 for no authentication, 2
  // for user name and password.
  EXPECT_EQ(MakeSocks5Greeting(false), Bytes({5, 1, 0}));
  EXPECT_EQ(MakeSocks5Greeting(true), Bytes({5, 1, 2}));
  // Two-byte user, seven-byte password: 12 bytes.
  EXPECT_EQ(MakeSocks5AuthRequest("ab", "1234567"), Bytes({1, 2}) + "ab" + '\7' + "1234567");
  // Seven-character host name and port 5190: 14 bytes.
  EXPECT_EQ(MakeSocks5ConnectRequest("icq.net", 0, 5190, true),
            Bytes({5, 1, 0, 3, 7}) + "icq.net" + Bytes({0x14, 0x46}));
  // With the last argument false the address goes out as type 1 and the host name is ignored; with
  // true the name goes out as type 3 behind its length, and the address is ignored.
  EXPECT_EQ(MakeSocks5ConnectRequest("icq.net", platform::ParseIPv4("10.1.2.3"), 5190, false),
            Bytes({5, 1, 0, 1, 10, 1, 2, 3, 0x14, 0x46}));
}

// The shortest successful connect reply, ten bytes: version, result 0, a reserved byte, address
// type 1, four address bytes and a two-byte port.
const std::string kConnected5 = Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x14, 0x46});

TEST(Socks5Handshake, Conversations) {
  // One exchange of the conversation. The first step of each case has an empty reply and stands
  // for the connection being made, which queues the greeting.
  struct Step {
    std::string reply;  // fed to the socket
    Chunks sent;        // what it queued in answer
  };
  struct Case {
    const char* name;
    bool use_auth;
    std::vector<Step> steps;
    std::vector<std::string> events;
    std::string error;
  };
  const std::string connect_ipv4 = Bytes({5, 1, 0, 1, 10, 1, 2, 3, 0x14, 0x46});
  const std::string auth = Bytes({1, 2}) + "ab" + '\7' + "1234567";
  // The length of the connect reply depends on its address type, and the socket must find the end
  // to know where data starts. With type 3 and "host" it is 4 + 1 + 4 + 2 = 11 bytes, leaving
  // "xyz" as data; with type 4 it is 4 + 16 + 2 = 22 bytes, leaving "z". An answer may go out only
  // when a reply is complete, so the steps that feed half a reply expect nothing queued.
  const Case cases[] = {
      {"no authentication",
       false,
       {{"", {Bytes({5, 1, 0})}}, {Bytes({5, 0}), {connect_ipv4}}, {kConnected5, {}}},
       {"connect"},
       ""},
      {"user and password",
       true,
       {{"", {Bytes({5, 1, 2})}},
        {Bytes({5, 2}), {auth}},
        {Bytes({1, 0}), {connect_ipv4}},
        {kConnected5 + kData20, {}}},
       {"connect", "receive 20"},
       ""},
      {"auth offered, proxy picks none",
       true,
       {{"", {Bytes({5, 1, 2})}}, {Bytes({5, 0}), {connect_ipv4}}, {kConnected5, {}}},
       {"connect"},
       ""},
      {"proxy asks for a password that was not offered",
       false,
       {{"", {Bytes({5, 1, 0})}}, {Bytes({5, 2}), {auth}}},
       {},
       ""},
      {"every reply split byte by byte",
       true,
       {{"", {Bytes({5, 1, 2})}},
        {Bytes({5}), {}},
        {Bytes({2}), {auth}},
        {Bytes({1}), {}},
        {Bytes({0}), {connect_ipv4}},
        {kConnected5.substr(0, 9), {}},
        {kConnected5.substr(9), {}}},
       {"connect"},
       ""},
      {"bound host name, then data",
       false,
       {{"", {Bytes({5, 1, 0})}},
        {Bytes({5, 0}), {connect_ipv4}},
        {Bytes({5, 0, 0, 3, 4}) + "host" + Bytes({0, 80}) + "xyz", {}}},
       {"connect", "receive 3"},
       ""},
      {"bound IPv6 address",
       false,
       {{"", {Bytes({5, 1, 0})}},
        {Bytes({5, 0}), {connect_ipv4}},
        {Bytes({5, 0, 0, 4}) + std::string(16, '\1') + Bytes({0, 80}) + "z", {}}},
       {"connect", "receive 1"},
       ""},
      {"no acceptable method",
       true,
       {{"", {Bytes({5, 1, 2})}}, {Bytes({5, 0xFF}) + kData20, {}}},
       {"connect error"},
       "Auth methods are not supported by SOCKS5 server"},
      {"wrong password",
       true,
       {{"", {Bytes({5, 1, 2})}}, {Bytes({5, 2}), {auth}}, {Bytes({1, 1}), {}}},
       {"connect error"},
       "SOCKS5 server cannot authenticate"},
      {"connect refused",
       false,
       {{"", {Bytes({5, 1, 0})}},
        {Bytes({5, 0}), {connect_ipv4}},
        {Bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0}), {}}},
       {"connect error"},
       "SOCKS5 server cannot connect to remote server"},
      {"connect reply of another version",
       false,
       {{"", {Bytes({5, 1, 0})}},
        {Bytes({5, 0}), {connect_ipv4}},
        {Bytes({4, 0, 0, 1, 0, 0, 0, 0, 0, 0}), {}}},
       {"connect error"},
       "SOCKS5 server cannot connect to remote server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handshake<TSOCKS5Socket> h;
    h->UseAuth = c.use_auth;
    h->AuthUser = "ab";
    h->AuthPassword = "1234567";
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      if (i == 0) {
        h->FeedConnect();
      } else {
        Feed(*h.socket, c.steps[i].reply);
      }
      // This empties the queue after every step, so each comparison sees only what that one reply
      // caused.
      EXPECT_EQ(TakeQueued(*h.socket), c.steps[i].sent);
    }
    // The log is compared after the last step, so a connect raised too early would not show its
    // step here; the entries and their order are what count.
    EXPECT_EQ(h.events.log, c.events);
    if (!c.error.empty()) {
      EXPECT_EQ(h->ErrorMsg, c.error);
    }
  }
}

TEST(Socks5Handshake, OverlongPasswordIsRefusedWhenTheProxyAsksForIt) {
  Handshake<TSOCKS5Socket> h;
  h->UseAuth = true;
  h->AuthUser = "u";
  h->AuthPassword = std::string(256, 'p');
  h->FeedConnect();
  // Throws the greeting away, so that the check after the reply sees only what the method choice
  // caused. The password plays no part until the proxy picks method 2, which is why the greeting
  // still goes out.
  TakeQueued(*h.socket);
  Feed(*h.socket, Bytes({5, 2}));
  EXPECT_TRUE(TakeQueued(*h.socket).empty());
  EXPECT_EQ(h.events.log,
            (std::vector<std::string>{"error 3: SOCKS5 password is longer than 255 bytes"}));
}

TEST(HttpsHandshake, RequestIsQueuedInParts) {
  Handshake<THTTPSSocket> h;
  h->UseAuth = true;
  h->AuthUser = "user";
  h->AuthPassword = "pass";
  h->FeedConnect();
  // The chunks are compared one by one: request line, User-Agent, the optional credentials, and
  // the empty line that ends the header.
  EXPECT_EQ(TakeQueued(*h.socket), (Chunks{"CONNECT 10.1.2.3:5190 HTTP/1.0\r\n",
                                           "User-Agent: Mozilla/4.08 [en] (WinNT; U ;Nav)\r\n",
                                           "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n", "\r\n"}));
  // Without UseAuth the Proxy-Authorization chunk is missing altogether, and RemoteResolve puts
  // the host name where the address was.
  Handshake<THTTPSSocket> remote;
  remote->RemoteResolve = true;
  remote->FeedConnect();
  EXPECT_EQ(TakeQueued(*remote.socket),
            (Chunks{"CONNECT icq.net:5190 HTTP/1.0\r\n",
                    "User-Agent: Mozilla/4.08 [en] (WinNT; U ;Nav)\r\n", "\r\n"}));
}

TEST(HttpsHandshake, Replies) {
  const std::string invalid = GetErrorText(LANG_EN, TErrorText::HttpInvalidStatus);
  struct Case {
    const char* name;
    Chunks replies;
    std::vector<std::string> events;
    std::string data;
  };
  const std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
  // The status text appears in lower case in the errors, so "403 Forbidden" is expected as "403
  // forbidden". For the Cyrillic letters lowering adds 0x20 to each byte, such as 0xCE to 0xEE. In
  // the overflow case a valid reply follows the oversized one, and the single log entry shows that
  // it no longer has any effect.
  const Case cases[] = {
      {"established, compared in lower case", {ok}, {"connect"}, ""},
      {"with headers, split byte by byte",
       [] {
         Chunks bytes;
         // One chunk per character makes the empty line arrive in four separate feeds, so its end
         // has to be recognised across calls.
         for (char ch : std::string("HTTP/1.0 200 CONNECTION ESTABLISHED\r\nVia: x\r\n\r\n")) {
           bytes.push_back(std::string(1, ch));
         }
         return bytes;
       }(),
       {"connect"},
       ""},
      {"left-over bytes are data", {ok + kData20}, {"connect", "receive 20"}, kData20},
      {"forbidden",
       {"HTTP/1.0 403 Forbidden\r\n\r\n"},
       {"error 0: " + invalid + "403 forbidden"},
       ""},
      {"any 2xx opens the tunnel",
       {"HTTP/1.1 200 OK\r\n\r\n" + kData20},
       {"connect", "receive 20"},
       kData20},
      {"a 3xx does not",
       {"HTTP/1.0 302 Found\r\n\r\n"},
       {"error 0: " + invalid + "302 found"},
       ""},
      {"Cyrillic status lowered in code page 1251",
       {"HTTP/1.0 502 \xCE\xD8\xC8\xC1\xCA\xC0\r\n\r\n"},
       {"error 0: " + invalid + "502 \xEE\xF8\xE8\xE1\xEA\xE0"},
       ""},
      {"a header that never ends within 8192 bytes",
       {"HTTP/1.0 200 Connection established\r\n" + std::string(8192, 'x'), ok},
       {"error 0: Http proxy buffer overflow"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handshake<THTTPSSocket> h;
    h->FeedConnect();
    for (const std::string& r : c.replies) Feed(*h.socket, r);
    EXPECT_EQ(h.events.log, c.events);
    EXPECT_EQ(h.events.received, c.data);
  }
}

TEST(HttpsHandshake, HeaderFillingTheBufferExactlyIsAccepted) {
  Handshake<THTTPSSocket> h;
  h->FeedConnect();
  std::string head = "HTTP/1.0 200 Connection established\r\nX: ";
  // The head is 40 bytes and the closing line breaks are 4, which leaves 8148 filler bytes for a
  // total of 8192. The limit is inclusive.
  std::string header = head + std::string(8192 - head.size() - 4, 'x') + "\r\n\r\n";
  ASSERT_EQ(header.size(), 8192u);
  Feed(*h.socket, header);
  EXPECT_EQ(h.events.log, (std::vector<std::string>{"connect"}));
}

// Each header passed in must bring its own line break, because only the empty line is added here.
// With no headers the status line is followed directly by that empty line.
std::string HttpResponse(const std::string& status, const std::string& headers,
                         const std::string& body) {
  return "HTTP/1.1 " + status + "\r\n" + headers + "\r\n" + body;
}

TEST(HttpResponseReader, Responses) {
  const std::string invalid = GetErrorText(LANG_EN, TErrorText::HttpInvalidStatus);
  struct Case {
    const char* name;
    Chunks chunks;
    std::vector<std::string> events;  // after the connect
    std::string body;
  };
  const std::string five = HttpResponse("200 OK", "Content-Length: 5\r\n", "abcde");
  // The response in five is 43 bytes long. The split case cuts it after 10 and again after 40, so
  // the second chunk ends with "ab" and the last three letters arrive singly. A length made of
  // many nines is still a number, so it is reported as an overflow and not as invalid.
  const Case cases[] = {
      {"whole", {five}, {"receive 5"}, "abcde"},
      {"body in several chunks, delivered once",
       {five.substr(0, 10), five.substr(10, five.size() - 13), "c", "d", "e"},
       {"receive 5"},
       "abcde"},
      {"bytes after the body are dropped", {five + "extra"}, {"receive 5"}, "abcde"},
      {"no Content-Length: an empty body at once",
       {HttpResponse("200 OK", "", "")},
       {"receive 0"},
       ""},
      {"status compared exactly",
       {HttpResponse("200 ok", "Content-Length: 5\r\n", "abcde")},
       {"error 0: " + invalid + "200 ok"},
       ""},
      {"not found",
       {HttpResponse("404 Not Found", "", "")},
       {"error 0: " + invalid + "404 Not Found"},
       ""},
      {"blanks around the length",
       {HttpResponse("200 OK", "Content-Length:   3  \r\n", "xyz")},
       {"receive 3"},
       "xyz"},
      {"a length that is not a number",
       {HttpResponse("200 OK", "Content-Length: 12abc\r\n", "")},
       {"error 0: Http proxy returned invalid Content-Length: 12abc"},
       ""},
      {"a negative length",
       {HttpResponse("200 OK", "Content-Length: -5\r\n", "")},
       {"error 0: Http proxy returned invalid Content-Length: -5"},
       ""},
      {"a huge length",
       {HttpResponse("200 OK", "Content-Length: 99999999999999999999999\r\n", "")},
       {"error 0: Http proxy buffer overflow"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handshake<THTTPSocket> h;
    h->FeedConnect();
    // This socket has no handshake of its own, so the connect is logged before any response byte
    // is fed. The cases therefore list only what follows it.
    ASSERT_EQ(h.events.log, (std::vector<std::string>{"connect"}));  // raised though not Ready
    for (const std::string& chunk : c.chunks) Feed(*h.socket, chunk);
    std::vector<std::string> expected = {"connect"};
    expected.insert(expected.end(), c.events.begin(), c.events.end());
    EXPECT_EQ(h.events.log, expected);
    EXPECT_EQ(h.events.received, c.body);
  }
}

TEST(HttpResponseReader, HeaderAndBodyMustFitTheBuffer) {
  // Header plus body up to 65535 bytes is read; one byte more is an overflow.
  for (int extra : {0, 1}) {
    SCOPED_TRACE(extra);
    // The five zeros hold the place of the real length, so the head is 42 bytes before and after
    // the replacement. The body is then 65493 bytes, or 65494 in the second round, for totals of
    // 65535 and 65536.
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 00000\r\n\r\n";
    size_t body_len = 65535 - head.size() + extra;
    std::string digits = std::to_string(body_len);
    // Padding to five digits keeps the width unchanged; otherwise the total worked out above would
    // shift.
    head.replace(head.find("00000"), 5, std::string(5 - digits.size(), '0') + digits);
    Handshake<THTTPSocket> h;
    h->FeedConnect();
    Feed(*h.socket, head + std::string(body_len, 'b'));
    if (extra == 0) {
      EXPECT_EQ(h.events.log.back(), "receive " + std::to_string(body_len));
    } else {
      EXPECT_EQ(h.events.log.back(), "error 0: Http proxy buffer overflow");
    }
  }
  Handshake<THTTPSocket> h;
  h->FeedConnect();
  // Here the header never ends, so the limit has to apply before any Content-Length is known.
  Feed(*h.socket, "HTTP/1.1 200 OK\r\n" + std::string(70000, 'h'));
  EXPECT_EQ(h.events.log.back(), "error 0: Http proxy buffer overflow");
}

}  // namespace
