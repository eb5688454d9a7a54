// Feeds arbitrary frames to the main connection from Login on: the login server's hello, MD5
// key and reply, the move to the BOS server and its setup SNACs, up to online and beyond.
// Each frame is a chunk of its own, as a server's answers arrive.
// Input: one byte of settings (client_harness.h), then the received frames.
#include <cstddef>
#include <cstdint>

#include "fuzz/client_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz_client::THarness h(data[0]);
  h.Login();
  fuzz_client::FeedStream(h.Main(), data + 1, size - 1, true);
  return 0;
}
