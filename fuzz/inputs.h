// The layouts of the fuzz targets' inputs where they lead with a choice, shared by the
// targets and the seed generator: the settings byte of the client targets and what it means
// to the direct message target.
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

}  // namespace fuzz_inputs
