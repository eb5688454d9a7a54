// Feeds arbitrary bytes to the avatar service connection of an online client, after the
// main connection's redirect opened it: the hello, the setup SNACs and the avatar replies.
// Input: one byte of settings (client_harness.h), then the received bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/client_harness.h"

using namespace fuzz_client;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  THarness h(data[0]);
  h.GoOnline();
  const std::string address = "127.0.0.1:5192";
  h.Main().Feed(Snac(0x01, 0x05,
                     Bytes(17, 0) + Bytes{static_cast<uint8_t>(address.size())} +
                         Bytes(address.begin(), address.end()) + Tlv(0x0006, "SVC-COOKIE")));
  Check(h.Service().IsOpen());
  FeedStream(h.Service(), data + 1, size - 1, false);
  return 0;
}
