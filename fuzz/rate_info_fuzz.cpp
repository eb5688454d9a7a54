// Feeds arbitrary bytes to the rate information and rate change readers, then runs what they
// read through the meter: a reader never reads past its body (the body is an exact copy, so
// the address sanitizer sees any overrun), reads the same twice, finds no more classes and
// SNACs than the body holds, an error leaves nothing read, and the meter always names a
// finite wait.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "icq/works/rate_meter.h"
#include "icq/works/readers_rates.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> body(data, data + size);
  const TRateInfo info = ReadRateInfo(body.data(), body.size());
  Check(info == ReadRateInfo(body.data(), body.size()));
  if (!info.Error.empty()) Check(info.Classes.empty() && info.Groups.empty());
  Check(info.Groups.size() <= info.Classes.size());
  // A class takes 30 bytes of the body at least, a metered SNAC 4.
  Check(info.Classes.size() * 30 <= body.size());
  size_t snacs = 0;
  for (const TRateGroup& group : info.Groups) snacs += group.Snacs.size();
  Check(snacs * 4 <= body.size());

  TRateMeter meter;
  meter.Load(info, 1000);
  const TRateChange change = ReadRateChange(body.data(), body.size());
  Check(change == ReadRateChange(body.data(), body.size()));
  if (change.Error.empty()) Check(body.size() >= 2 + 30);
  if (change.Error.empty()) meter.Change(change.Code, change.Class, 2000);
  for (const TRateClass& c : info.Classes) {
    uint64_t now = 2000;
    for (int i = 0; i < 4; ++i) {
      const uint64_t wait = meter.WaitMs(c.Id, now);
      // The longest wait a class can ask for: its window times its maximum level, and the
      // millisecond the server may not see (the class the meter keeps for the id: a later
      // class or a change may have replaced this one).
      const TRateClass* kept = meter.Find(c.Id);
      Check(kept != nullptr &&
            wait <= uint64_t{kept->WindowSize} * kept->MaxLevel + TRateMeter::kClockSlackMs);
      now += wait;
      meter.Record(c.Id, now);
    }
  }
  return 0;
}
