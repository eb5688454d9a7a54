// Feeds arbitrary bytes to the main connection of a client that is online, as the BOS server
// sends them: every family the dispatcher routes, with every event assigned.
// Input: one byte of settings (client_harness.h), then the received bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz/client_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz_client::THarness h(data[0]);
  h.GoOnline();
  fuzz_client::FeedStream(h.Main(), data + 1, size - 1, false);
  return 0;
}
