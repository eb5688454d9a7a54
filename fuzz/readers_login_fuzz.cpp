// Feeds arbitrary bytes to the reader of the login server's reply (the TLVs of its channel-4
// frame), with the properties that hold for any reply.
#include <cstddef>
#include <cstdint>

#include "fuzz/reader.h"
#include "icq/works/readers_login.h"

using namespace fuzz_reader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TLoginReply reply = ReadTwice(data, size, ReadLoginReply);
  CheckBounded(reply.UIN.size() + reply.Address.size() + reply.Cookie.size() + reply.URL.size());
  if (!reply.Failed) Check(reply.ErrorCode == 0);
  return 0;
}
