// The layouts of the fuzz targets' inputs where they lead with a choice, shared by the
// targets and the seed generator: the settings byte of the client targets and what it means
// to the direct message target, and the steps of the direct session and reentry targets.
#pragma once

#include <cstdint>

namespace fuzz_inputs {

// The client targets' first byte: settings, so every target reaches the paths they open.
enum : uint8_t {
  kSecureLogin = 0x01,
  kPlaintext = 0x02,
  kTyping = 0x04,
  kAvatars = 0x08,
  kContacts = 0x10,    // contact, visible and invisible lists filled
  kInvisible = 0x20,   // log in invisible: the visible list goes out
  kBotReplies = 0x40,  // answer the events as the chat bot does, from inside the handlers
  kDirect = 0x80,      // a direct connection manager is there to take peer packets
};

// The direct message target's settings byte has no use for kSecureLogin; its bit says that
// the packet that follows is plain and the target scrambles it, so the fuzzer works on the
// fields. Without it the packet is taken as a peer sent it.
inline constexpr uint8_t kScramble = kSecureLogin;

// The direct session target's input: steps, each a byte whose low 3 bits are the step and
// whose high bits pick the connection, most with an argument byte after it. The manager's
// UIN, the announced peer and its cookie are fixed so that a valid handshake can be written.
namespace direct_session {
inline constexpr uint32_t kOwnUIN = 100100;
inline constexpr uint32_t kPeerUIN = 200200;
inline constexpr uint32_t kCookie = 0x11223344;
enum : uint8_t {
  kAccept = 0,    // a new connection
  kBytes = 1,     // argument N: the next N bytes of input arrive on the connection
  kLost = 2,      // the connection ends
  kTime = 3,      // argument N: N * 4096 ms pass, then the sweep
  kSend = 4,      // argument N: an N-byte packet to the peer
  kAnnounce = 5,  // argument N: the peer announced again, cookie + N
  kRemove = 6,    // the peer dropped from the table
  kBreak = 7,     // the connection stops taking sends
};
inline constexpr uint8_t Step(uint8_t step, uint8_t connection = 0) {
  return static_cast<uint8_t>(step | (connection << 3));
}
}  // namespace direct_session

// The reentry target's input: the settings byte, then steps of two bytes, what and its
// argument. A step with kDirectStep set drives the client's own direct connection manager
// (its kind in the low 4 bits), one without it the client and its server.
namespace client_reentry {
enum : uint8_t {
  kFeedMain = 0,     // the next N bytes of input arrive on the main connection
  kFeedService = 1,  // ... on the service connection
  kTime = 2,         // N * 250 ms pass
  kPeerCloses = 3,
  kSocketError = 4,
  kConnectFails = 5,
  kLogin = 6,  // odd N: also the whole login as a server answers it
  kLogOff = 7,
  kSend = 8,  // N % 32 + 1 messages at once
  kStatus = 9,
  kContact = 10,
  kRateInfo = 11,   // classes 1 and 2 (messages) with a window and levels from N
  kRateFlood = 12,  // N + 1 rate changes of class 2, code and level from N
  kRefusal = 13,    // SNAC(04,01) with code 2 (N % 4 + 1 times)
  kPause = 14,      // even N: SNAC(01,0B), odd: SNAC(01,0D)
  kReentry = 15,    // the handlers' calls back into the client, bits of N
};
// What the handlers do, by bit of kReentry's argument.
enum : uint8_t {
  kSendFromTrace = 0x01,
  kSendFromPacing = 0x02,
  kLoginFromError = 0x04,
  kLoginFromFailure = 0x08,
  kStatusFromLogin = 0x10,
  kLogOffFromTrace = 0x20,
  kLogOffFromPacing = 0x40,
  kLogOffFromError = 0x80,
};

inline constexpr uint8_t kDirectStep = 0x10;
// The one peer: announced from this address with this cookie, to the client's UIN.
inline constexpr uint32_t kOwnUIN = 123456;
inline constexpr uint32_t kPeerUIN = 5555;
inline constexpr uint32_t kPeerAddress = 0xC0A80102;  // 192.168.1.2
inline constexpr uint32_t kPeerCookie = 0x11223344;
enum : uint8_t {
  kAnnounce = 0,      // SNAC(03,0B) for the peer, cookie + N % 4; N & 0x80: a proxied peer
  kGone = 1,          // SNAC(03,0C) for the peer
  kConnect = 2,       // a new connection to the manager; odd N: from the announced address
  kPick = 3,          // the connection the steps below use: the N % count-th
  kPeerBytes = 4,     // the next N bytes of input arrive on it
  kPeerHello = 5,     // its init with cookie + N % 4; N & 0x10: the whole handshake
  kPeerMessages = 6,  // N % 24 + 1 message packets in one chunk; N & 0x80: auto-message requests
  kPeerLost = 7,
  kPeerStalls = 8,      // odd N: it stops taking sends; even: N * 1024 bytes wait to go out
  kLongTime = 9,        // N * 4096 ms pass
  kDirectReentry = 10,  // the direct events' calls back into the client, bits of N
  kSendPeer = 11,       // a message to the peer
};
// What the direct events' handlers do, by bit of kDirectReentry's argument.
enum : uint8_t {
  kSendFromMessage = 0x01,
  kLogOffFromMessage = 0x02,
  kLoginFromMessage = 0x04,
  kStatusFromMessage = 0x08,
  kLogOffFromLimit = 0x10,
  kLoginFromLimit = 0x20,
  kSendFromLimit = 0x40,
  kContactFromLimit = 0x80,
};
inline constexpr uint8_t Direct(uint8_t kind) {
  return static_cast<uint8_t>(kDirectStep | kind);
}
}  // namespace client_reentry

}  // namespace fuzz_inputs
