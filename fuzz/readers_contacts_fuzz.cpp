// Feeds arbitrary bytes to the reader of the server-side contact list, SNAC(13,06), with the
// properties that hold for any list.
#include <cstddef>
#include <cstdint>

#include "fuzz/reader.h"
#include "icq/works/readers_contacts.h"

using namespace fuzz_reader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TServerList list = ReadTwice(data, size, ReadServerList);
  if (!list.Present) Check(list.Items.empty());
  // Every item takes 10 bytes of the record at least, zeros past the body included.
  Check(list.Items.size() <= kPacketCapacity / 10 + 1);
  size_t copied = 0;
  for (const TServerListItem& item : list.Items) {
    copied += item.Name.size() + item.Nick.size() + item.Info.size();
  }
  CheckBounded(copied);
  return 0;
}
