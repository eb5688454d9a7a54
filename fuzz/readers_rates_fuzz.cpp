// Feeds arbitrary bytes to the readers of the server's rate classes: the rate information,
// SNAC(01,07), and a rate change, SNAC(01,0A). Input: one byte whose low bit picks the reader
// (0: the rate information), then the body, passed with its exact length so that a read past
// it is one past the allocation.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/reader.h"
#include "icq/works/readers_rates.h"

using namespace fuzz_reader;

namespace {

// A class takes 30 bytes of the body at least, a metered SNAC 4.
constexpr size_t kClassSize = 30;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::vector<uint8_t> body(data + 1, data + size);
  if (data[0] & 1) {
    const TRateChange change = ReadRateChange(body.data(), body.size());
    Check(change == ReadRateChange(body.data(), body.size()));
    if (change.Error.empty()) Check(body.size() >= 2 + kClassSize);
    return 0;
  }
  const TRateInfo info = ReadRateInfo(body.data(), body.size());
  Check(info == ReadRateInfo(body.data(), body.size()));
  if (!info.Error.empty()) Check(info.Classes.empty() && info.Groups.empty());
  Check(info.Classes.size() * kClassSize <= body.size());
  size_t snacs = 0;
  for (const TRateGroup& group : info.Groups) snacs += group.Snacs.size();
  Check(snacs * 4 <= body.size());
  return 0;
}
