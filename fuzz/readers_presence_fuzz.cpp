// Feeds arbitrary bytes to the reader of the contact online notification, SNAC(03,0B), with
// the properties that hold for any notification.
#include <cstddef>
#include <cstdint>

#include "fuzz/reader.h"
#include "icq/works/readers_presence.h"

using namespace fuzz_reader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TOnlineInfo info = ReadTwice(data, size, ReadOnlineInfo);
  Check(info.UIN.size() <= 255);
  CheckBounded(info.UserCaps.size());
  CheckBounded(info.NewXStatusNoteUTF8.size());
  Check(info.AvatarHash.size() <= 2 * 255 && info.AvatarHash.size() % 2 == 0);
  // Each comes with its own TLV header, which zeros past the body cannot give.
  Check(info.Peers.size() * 4 <= size);
  if (info.TLVCount == 0) Check(info.Peers.empty() && info.UserCaps.empty());
  return 0;
}
