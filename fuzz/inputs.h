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

}  // namespace fuzz_inputs
