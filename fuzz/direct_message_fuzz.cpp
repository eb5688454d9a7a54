// Feeds arbitrary peer packets to the client's direct message handler, as the direct
// connection manager hands them over, with every event and the manager's hooks assigned.
// Input: the settings byte (inputs.h), then the packet from its type byte on; with kScramble
// the target scrambles it first, so the fuzzer works on the plain fields.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/client_harness.h"
#include "icq/works/peer_scramble.h"

using namespace fuzz_client;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  THarness h((data[0] & ~kScramble) | kDirect);
  h.GoOnline();
  const size_t length = size - 1;
  std::vector<uint8_t> packet{static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
  packet.insert(packet.end(), data + 1, data + size);
  if (data[0] & kScramble) PeerScramble(packet.data() + 2, length, 8, {1234, 4321});
  TICQClientDirectAccess::HandleDirectMessage(h.Client(), 123456, packet.data(), packet.size());
  return 0;
}
