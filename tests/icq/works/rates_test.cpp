#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "icq/works/rate_meter.h"
#include "icq/works/readers_rates.h"

void PrintTo(const TRateClass& c, std::ostream* os) {
  *os << "{class " << c.Id << " window " << c.WindowSize << " levels " << c.ClearLevel << "/"
      << c.AlertLevel << "/" << c.LimitLevel << "/" << c.DisconnectLevel << " current "
      << c.CurrentLevel << " max " << c.MaxLevel;
  if (c.HasState) *os << " last " << c.LastTime << " state " << int{c.State};
  *os << "}";
}

void PrintTo(const TRateInfo& info, std::ostream* os) {
  *os << "{";
  for (const TRateClass& c : info.Classes) PrintTo(c, os);
  for (const TRateGroup& g : info.Groups) *os << " group " << g.ClassId << ":" << g.Snacs.size();
  *os << " error '" << info.Error << "'}";
}

void PrintTo(const TRateChange& change, std::ostream* os) {
  *os << "{code " << change.Code << " ";
  PrintTo(change.Class, os);
  *os << " error '" << change.Error << "'}";
}

namespace {

using Bytes = std::vector<uint8_t>;

void Put(Bytes& b, uint32_t v, int size) {
  for (int i = size - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A class as it travels; with_state adds the last-time and state fields.
void PutClass(Bytes& b, const TRateClass& c, bool with_state) {
  Put(b, c.Id, 2);
  for (uint32_t v : {c.WindowSize, c.ClearLevel, c.AlertLevel, c.LimitLevel, c.DisconnectLevel,
                     c.CurrentLevel, c.MaxLevel}) {
    Put(b, v, 4);
  }
  if (with_state) {
    Put(b, c.LastTime, 4);
    Put(b, c.State, 1);
  }
}

Bytes Body(const std::vector<TRateClass>& classes, const std::vector<TRateGroup>& groups,
           bool with_state) {
  Bytes b;
  Put(b, static_cast<uint32_t>(classes.size()), 2);
  for (const TRateClass& c : classes) PutClass(b, c, with_state);
  for (const TRateGroup& g : groups) {
    Put(b, g.ClassId, 2);
    Put(b, static_cast<uint32_t>(g.Snacs.size()), 2);
    for (uint32_t s : g.Snacs) Put(b, s, 4);
  }
  return b;
}

TRateClass Class(uint16_t id, uint32_t window, uint32_t clear, uint32_t alert, uint32_t limit,
                 uint32_t disconnect, uint32_t current, uint32_t max) {
  return {id, window, clear, alert, limit, disconnect, current, max};
}

// The revival servers' usual pair: a lenient class 1 and a strict class for messages.
const TRateClass kLenient = Class(1, 80, 2500, 2000, 1500, 800, 5000, 6000);
const TRateClass kMessages = Class(2, 20, 5100, 5000, 4000, 3000, 6000, 6000);

TRateInfo Info(const std::vector<TRateClass>& classes, const std::vector<TRateGroup>& groups) {
  return {classes, groups, ""};
}

TEST(ReadRateInfo, Layouts) {
  TRateClass with_state = kMessages;
  with_state.HasState = true;
  with_state.LastTime = 0x01020304;
  with_state.State = 1;
  TRateClass lenient_state = kLenient;
  lenient_state.HasState = true;
  const std::vector<TRateGroup> groups = {{1, {0x00010006, 0x00130002}}, {2, {0x00040006}}};
  struct Row {
    const char* name;
    Bytes body;
    TRateInfo expected;
  } rows[] = {
      {"without state fields", Body({kLenient, kMessages}, groups, false),
       Info({kLenient, kMessages}, groups)},
      {"with state fields", Body({lenient_state, with_state}, groups, true),
       Info({lenient_state, with_state}, groups)},
      {"empty groups", Body({kLenient, kMessages}, {{1, {}}, {2, {}}}, false),
       Info({kLenient, kMessages}, {{1, {}}, {2, {}}})},
      {"no classes", Body({}, {}, false), Info({}, {})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ReadRateInfo(row.body.data(), row.body.size()), row.expected);
  }
}

TEST(ReadRateInfo, EveryTruncationIsAnErrorWithNothingRead) {
  for (bool with_state : {false, true}) {
    const Bytes body =
        Body({kLenient, kMessages}, {{1, {0x00010006}}, {2, {0x00040006}}}, with_state);
    for (size_t n = 0; n < body.size(); ++n) {
      SCOPED_TRACE(testing::Message() << "state " << with_state << ", " << n << " bytes");
      // A copy of exactly n bytes, so a read past it shows under the address sanitizer.
      const Bytes cut(body.begin(), body.begin() + static_cast<long>(n));
      const TRateInfo info = ReadRateInfo(cut.data(), cut.size());
      EXPECT_FALSE(info.Error.empty());
      EXPECT_TRUE(info.Classes.empty());
      EXPECT_TRUE(info.Groups.empty());
    }
  }
}

TEST(ReadRateInfo, MalformedGroups) {
  const Bytes unknown_class = Body({kLenient}, {{7, {0x00040006}}}, false);
  const Bytes missing_group = Body({kLenient, kMessages}, {{1, {0x00010006}}}, false);
  Bytes trailing = Body({kLenient}, {{1, {0x00010006}}}, true);
  trailing.push_back(0);
  for (const Bytes* body : std::vector<const Bytes*>{&unknown_class, &missing_group, &trailing}) {
    EXPECT_FALSE(ReadRateInfo(body->data(), body->size()).Error.empty());
  }
}

TEST(ReadRateChange, CodeAndClassWithOrWithoutState) {
  for (bool with_state : {false, true}) {
    Bytes body;
    Put(body, 3, 2);
    TRateClass c = kMessages;
    c.CurrentLevel = 3900;
    PutClass(body, c, with_state);
    c.HasState = with_state;
    const TRateChange change = ReadRateChange(body.data(), body.size());
    EXPECT_EQ(change, (TRateChange{3, c, ""}));
    const Bytes cut(body.begin(), body.begin() + 31);
    EXPECT_FALSE(ReadRateChange(cut.data(), cut.size()).Error.empty());
  }
}

// --- The level arithmetic on a simulated clock.

// Sends a SNAC of class id at the earliest moment the meter allows, from `now` on; returns
// the moment it went.
uint64_t SendWhenAllowed(TRateMeter& meter, uint16_t id, uint64_t now) {
  now += meter.WaitMs(id, now);
  EXPECT_EQ(meter.WaitMs(id, now), 0u);
  meter.Record(id, now);
  return now;
}

TEST(RateMeter, MovingAverageStep) {
  struct Row {
    const char* name;
    uint32_t level;
    uint64_t elapsed;
    uint32_t expected;
  } rows[] = {
      {"back to back from full", 6000, 0, 5700},  // 19 * 6000 / 20
      {"steady at the level", 4000, 4000, 4000},    {"rounds down", 4001, 0, 3800},  // 76019 / 20
      {"capped at the maximum", 6000, 60000, 6000}, {"long silence", 3000, 1u << 31, 6000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(TRateMeter::NextLevel(kMessages, row.level, row.elapsed), row.expected);
  }
}

TEST(RateMeter, BurstFromFullThenSteadyAboveTheLimit) {
  TRateMeter meter;
  meter.Load(Info({kLenient, kMessages}, {{2, {0x00040006}}}), 1000);
  const uint32_t threshold = meter.Threshold(2);
  EXPECT_EQ(threshold, 4000u + 250u);
  // From a full level a burst goes out at once, until one more would cross the threshold.
  uint64_t now = 1000;
  int burst = 0;
  while (burst < 100 && meter.WaitMs(2, now) == 0) {
    meter.Record(2, now);
    ++burst;
  }
  // Rounded down at each step 6000 * 0.95^k stays at 4250 or above for k up to 6.
  EXPECT_EQ(burst, 6);
  EXPECT_GE(meter.Level(2), threshold);
  // Then each SNAC waits just long enough, the level never crosses the threshold, and the
  // steady interval settles at the threshold itself.
  uint64_t previous = now;
  for (int i = 0; i < 200; ++i) {
    const uint64_t sent = SendWhenAllowed(meter, 2, now);
    EXPECT_GE(meter.Level(2), threshold);
    if (i > 100) {
      EXPECT_GE(sent - previous, threshold - 1);
      EXPECT_LE(sent - previous, threshold + 1);
    }
    previous = now = sent;
  }
}

TEST(RateMeter, RecoveryAfterSilence) {
  TRateMeter meter;
  meter.Load(Info({kMessages}, {{2, {0x00040006}}}), 0);
  for (int i = 0; i < 7; ++i) meter.Record(2, 0);
  EXPECT_GT(meter.WaitMs(2, 0), 0u);
  // A minute of silence brings the class back to its maximum: a whole burst again.
  meter.Record(2, 60000);
  EXPECT_EQ(meter.Level(2), 6000u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(meter.WaitMs(2, 60000), 0u);
    meter.Record(2, 60000);
  }
}

TEST(RateMeter, RateChangesReplaceLevelAndParameters) {
  TRateMeter meter;
  meter.Load(Info({kLenient, kMessages}, {{2, {0x00040006}}}), 0);
  // A warning with a low level: the next SNAC waits for the level to climb back.
  TRateClass warned = kMessages;
  warned.CurrentLevel = 4050;
  meter.Change(2, warned, 500);
  EXPECT_EQ(meter.Level(2), 4050u);
  // (20 * 4250 - 19 * 4050) = 8050 ms after the change, and the millisecond by which the
  // server may see it shorter.
  EXPECT_EQ(meter.WaitMs(2, 500), 8050u + TRateMeter::kClockSlackMs);
  EXPECT_EQ(meter.WaitMs(2, 8551), 0u);

  // Limited: nothing goes until the level would reach the clear level.
  TRateClass limited = kMessages;
  limited.CurrentLevel = 3900;
  meter.Change(3, limited, 10000);
  EXPECT_EQ(meter.WaitMs(2, 10000), 20u * 5100 - 19u * 3900 + TRateMeter::kClockSlackMs);
  const uint64_t sent = SendWhenAllowed(meter, 2, 10000);
  EXPECT_GE(meter.Level(2), 5100u);
  // Until the server says the class is clear, every SNAC waits for the clear level.
  EXPECT_EQ(meter.Threshold(2), 5100u);
  meter.Change(4, kMessages, sent);
  EXPECT_EQ(meter.Threshold(2), 4250u);

  // New parameters: a quicker class.
  meter.Change(1, Class(2, 10, 60, 50, 40, 30, 60, 60), 20000);
  EXPECT_EQ(meter.Threshold(2), 40u + TRateMeter::kMinMargin);
  EXPECT_EQ(meter.Find(2)->WindowSize, 10u);
  // A change that reports more than the meter has left (SNACs still on their way to the
  // server are not in it) keeps the meter's own level.
  meter.Record(2, 20000);
  const uint32_t own = meter.Level(2);
  meter.Change(2, Class(2, 10, 60, 50, 40, 30, 60, 60), 20000);
  EXPECT_EQ(meter.Level(2), own);
  // A change for a class the server had not announced adds it.
  meter.Change(1, Class(9, 10, 60, 50, 40, 30, 60, 60), 20000);
  EXPECT_NE(meter.Find(9), nullptr);
}

TEST(RateMeter, SnacsNoGroupNamesCountInClassOne) {
  TRateMeter meter;
  EXPECT_EQ(meter.ClassOf(0x04, 0x06), 0);  // nothing announced: nothing metered
  EXPECT_EQ(meter.WaitMs(0, 0), 0u);
  meter.Load(Info({kLenient, kMessages}, {{1, {0x00010006}}, {2, {0x00040006}}}), 0);
  EXPECT_EQ(meter.ClassOf(0x04, 0x06), 2);
  EXPECT_EQ(meter.ClassOf(0x01, 0x06), 1);
  EXPECT_EQ(meter.ClassOf(0x13, 0x08), 1);  // named by no group
  // Without a class 1 such a SNAC is not metered.
  meter.Load(Info({kMessages}, {{2, {0x00040006}}}), 0);
  EXPECT_EQ(meter.ClassOf(0x13, 0x08), 0);
  meter.Clear();
  EXPECT_TRUE(meter.Empty());
  EXPECT_EQ(meter.ClassOf(0x04, 0x06), 0);
}

TEST(RateMeter, TwoClassesInterleavedKeepTheirOwnLevels) {
  TRateMeter meter;
  meter.Load(Info({kLenient, kMessages}, {{2, {0x00040006}}}), 0);
  // Drain the message class; the lenient class stays untouched by it.
  for (int i = 0; i < 7; ++i) meter.Record(2, 0);
  EXPECT_GT(meter.WaitMs(2, 0), 0u);
  EXPECT_EQ(meter.WaitMs(1, 0), 0u);
  EXPECT_EQ(meter.Level(1), 5000u);
  // Alternating SNACs: each class counts only its own gaps.
  uint64_t now = 0;
  for (int i = 0; i < 20; ++i) {
    now = SendWhenAllowed(meter, 2, now);
    EXPECT_EQ(meter.WaitMs(1, now), 0u);
    meter.Record(1, now);
  }
  EXPECT_GE(meter.Level(2), meter.Threshold(2));
  // The lenient class saw a gap of about 4250 ms each time: its level stays far above 1500.
  EXPECT_GT(meter.Level(1), 4000u);
}

TEST(RateMeter, ZeroLevelsAndOddClassesNeverHoldForever) {
  TRateMeter meter;
  // A current level of 0 means the server did not say: start full.
  meter.Load(Info({Class(1, 20, 5100, 5000, 4000, 3000, 0, 6000)}, {}), 0);
  EXPECT_EQ(meter.Level(1), 6000u);
  // A limit above the maximum: the threshold is the maximum, reached after a silence.
  meter.Load(Info({Class(1, 20, 9000, 9000, 9000, 3000, 6000, 6000)}, {}), 0);
  EXPECT_EQ(meter.Threshold(1), 6000u);
  EXPECT_LE(meter.WaitMs(1, 0), 6000u + TRateMeter::kClockSlackMs);
  // A window of 0 meters nothing.
  meter.Load(Info({Class(1, 0, 0, 0, 0, 0, 0, 0)}, {}), 0);
  EXPECT_EQ(meter.WaitMs(1, 0), 0u);
}

TEST(RateMeter, AnAbsurdLevelIsBoundedAndAClearLetsTheClassGoAtItsPace) {
  TRateMeter meter;
  meter.Load(Info({kLenient, kMessages}, {{2, {0x00040006}}}), 0);
  TRateClass absurd = kMessages;
  absurd.CurrentLevel = 1;
  // A flood of warnings with a level no session could live at: the meter holds the class no
  // lower than its disconnect level.
  for (int i = 0; i < 20000; ++i) meter.Change(2, absurd, 1000);
  EXPECT_EQ(meter.Level(2), kMessages.DisconnectLevel);
  EXPECT_LE(meter.WaitMs(2, 1000),
            20u * 4250 - 19u * kMessages.DisconnectLevel + TRateMeter::kClockSlackMs);
  // A clear lets a SNAC go at once, and the ones after it at the class's steady pace.
  TRateClass clear = kMessages;
  clear.CurrentLevel = 1;
  meter.Change(4, clear, 1000);
  EXPECT_GE(meter.Level(2), kMessages.ClearLevel);
  EXPECT_EQ(meter.WaitMs(2, 1000), 0u);
  uint64_t now = 1000;
  for (int i = 0; i < 10; ++i) now = SendWhenAllowed(meter, 2, now);
  EXPECT_LE(now - 1000, 10u * 5100) << "a clear class must not stay slower than its pace";
}

TEST(RateMeter, ALevelAboveTheMaximumCountsAsTheMaximum) {
  // Announced so, or in a change that brings the class: the burst is no longer than from a
  // full class.
  const TRateClass high = Class(2, 20, 5100, 5000, 4000, 3000, 60000, 6000);
  struct Row {
    const char* name;
    void (*start)(TRateMeter&, const TRateClass&);
  } rows[] = {
      {"rate information",
       [](TRateMeter& m, const TRateClass& c) {
         m.Load(Info({kLenient, c}, {}), 0);
       }},
      {"rate change",
       [](TRateMeter& m, const TRateClass& c) {
         m.Load(Info({kLenient}, {}), 0);
         m.Change(2, c, 0);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TRateMeter meter;
    row.start(meter, high);
    EXPECT_EQ(meter.Level(2), 6000u);
    int burst = 0;
    while (burst < 100 && meter.WaitMs(2, 0) == 0) {
      meter.Record(2, 0);
      ++burst;
    }
    EXPECT_EQ(burst, 6) << "more went at once than the class allows";
  }
}

}  // namespace
