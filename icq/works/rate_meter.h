// TRateMeter: the client's copy of the server's rate accounting. It keeps, per rate class, the
// moving average the server keeps of the milliseconds between SNACs,
//   level := min(max, ((window - 1) * level + ms since the class's last SNAC) / window),
// and says how long a SNAC must wait so that its class stays above the limit level plus a
// margin. Time is given by the caller in milliseconds, so tests run it on a simulated clock.
// Pure and single-threaded; the owner keeps it.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "icq/works/readers_rates.h"

class TRateMeter {
 public:
  // Replaces every class and group; each class starts at its announced level as of NowMs.
  void Load(const TRateInfo& Info, uint64_t NowMs);
  // Forgets everything: no SNAC is metered until the next Load.
  void Clear();
  bool Empty() const { return classes_.empty(); }

  // SNAC(01,0A): the class's new parameters, and its level as of NowMs where that is lower
  // than the level the meter has (a level is bounded to the disconnect level and the
  // maximum). A limited class (code 3) waits for its clear level until a later change
  // (clear, warning or new parameters) ends the limit; a clear (code 4) puts the level at
  // the clear level at least.
  void Change(uint16_t Code, const TRateClass& Class, uint64_t NowMs);

  // The class a SNAC counts in: the group that names it, else class 1; 0 when no class
  // meters it (nothing announced, or no class 1).
  uint16_t ClassOf(uint16_t Family, uint16_t SubType) const;
  // Milliseconds from NowMs until a SNAC of class Id may go; 0 when it may go now or when Id
  // is not metered.
  uint64_t WaitMs(uint16_t Id, uint64_t NowMs) const;
  // A SNAC of class Id went out at NowMs.
  void Record(uint16_t Id, uint64_t NowMs);
  // The class's last SNAC left the process only at AtMs (it waited behind other bytes): the
  // next gap counts from then. Its level stays as recorded, which is the lower one.
  void Left(uint16_t Id, uint64_t AtMs);

  // The class's level after its last SNAC, its parameters, and the level a SNAC must keep.
  uint32_t Level(uint16_t Id) const;
  const TRateClass* Find(uint16_t Id) const;
  uint32_t Threshold(uint16_t Id) const;

  // The moving-average step, as the server computes it.
  static uint32_t NextLevel(const TRateClass& Class, uint32_t Level, uint64_t ElapsedMs);
  // The margin above the limit level: a sixteenth of the limit level, at least kMinMargin.
  // The server times arrivals, not sends. As it rounds its level down at every step, a gap it
  // sees shorter than its level costs a millisecond or more, while a longer one gives nothing
  // back until it is a window longer: each late arrival eats a millisecond of the margin until
  // the class rests. The margin is what pacing costs: about 6 % of the class's rate.
  static uint32_t Margin(const TRateClass& Class);
  static constexpr uint32_t kMinMargin = 3;
  static constexpr uint32_t kMarginShare = 16;
  // Both ends count whole milliseconds: the server may see a gap up to this much shorter.
  static constexpr uint32_t kClockSlackMs = 1;

 private:
  struct TState {
    TRateClass params;
    uint32_t level = 0;
    uint64_t last_ms = 0;
    bool limited = false;
  };
  // A level of 0 would be past the disconnect level: the server did not say.
  static uint32_t StartLevel(const TRateClass& Class);
  const TState* State(uint16_t Id) const;

  std::map<uint16_t, TState> classes_;
  std::map<uint32_t, uint16_t> class_of_;  // family << 16 | subtype -> class
};
