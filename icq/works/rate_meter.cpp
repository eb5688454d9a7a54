#include "icq/works/rate_meter.h"

#include <algorithm>

uint32_t TRateMeter::StartLevel(const TRateClass& Class) {
  if (Class.CurrentLevel == 0) return Class.MaxLevel;
  // A session below its disconnect level would have been closed, and one above the maximum
  // never gets there: a level outside them is taken as the nearer end.
  const uint32_t lowest = std::min(Class.DisconnectLevel, Class.MaxLevel);
  return std::clamp(Class.CurrentLevel, lowest, Class.MaxLevel);
}

void TRateMeter::Load(const TRateInfo& Info, uint64_t NowMs) {
  Clear();
  for (const TRateClass& c : Info.Classes) {
    classes_[c.Id] = TState{c, StartLevel(c), NowMs, false};
  }
  for (const TRateGroup& g : Info.Groups) {
    for (uint32_t snac : g.Snacs) class_of_[snac] = g.ClassId;
  }
}

void TRateMeter::Clear() {
  classes_.clear();
  class_of_.clear();
}

void TRateMeter::Change(uint16_t Code, const TRateClass& Class, uint64_t NowMs) {
  const auto known = classes_.find(Class.Id);
  const uint32_t reported = StartLevel(Class);
  TState& s = classes_[Class.Id];
  s.params = Class;
  // The server's level is from before the SNACs still on their way to it: keep our own level
  // when it is lower, as of its own time.
  if (known == classes_.end() || reported < s.level) {
    s.level = reported;
    s.last_ms = NowMs;
  }
  // Only the server knows when a limited class is clear again; it says so with a change.
  s.limited = Code == 3;
  // A clear means the server's level is at the clear level at least: sending resumes at the
  // class's pace whatever was reported before.
  const uint32_t clear = std::min(Class.ClearLevel, Class.MaxLevel);
  if (Code == 4 && s.level < clear) {
    s.level = clear;
    s.last_ms = NowMs;
  }
}

uint16_t TRateMeter::ClassOf(uint16_t Family, uint16_t SubType) const {
  const auto it = class_of_.find(static_cast<uint32_t>(Family) << 16 | SubType);
  const uint16_t id = it != class_of_.end() ? it->second : 1;
  return classes_.count(id) != 0 ? id : 0;
}

const TRateMeter::TState* TRateMeter::State(uint16_t Id) const {
  const auto it = classes_.find(Id);
  return it != classes_.end() ? &it->second : nullptr;
}

const TRateClass* TRateMeter::Find(uint16_t Id) const {
  const TState* s = State(Id);
  return s != nullptr ? &s->params : nullptr;
}

uint32_t TRateMeter::Level(uint16_t Id) const {
  const TState* s = State(Id);
  return s != nullptr ? s->level : 0;
}

uint32_t TRateMeter::Margin(const TRateClass& Class) {
  return std::max(kMinMargin, Class.LimitLevel / kMarginShare);
}

uint32_t TRateMeter::Threshold(uint16_t Id) const {
  const TState* s = State(Id);
  if (s == nullptr) return 0;
  const TRateClass& c = s->params;
  const uint64_t wanted = s->limited ? std::max(c.ClearLevel, c.LimitLevel + Margin(c))
                                     : uint64_t{c.LimitLevel} + Margin(c);
  // A level above the maximum is never reached; waiting for it would hold the class forever.
  return static_cast<uint32_t>(std::min<uint64_t>(wanted, c.MaxLevel));
}

uint32_t TRateMeter::NextLevel(const TRateClass& Class, uint32_t Level, uint64_t ElapsedMs) {
  if (Class.WindowSize == 0) return Class.MaxLevel;
  const uint64_t w = Class.WindowSize;
  const uint64_t sum = (w - 1) * Level + std::min<uint64_t>(ElapsedMs, UINT32_MAX);
  return static_cast<uint32_t>(std::min<uint64_t>(Class.MaxLevel, sum / w));
}

uint64_t TRateMeter::WaitMs(uint16_t Id, uint64_t NowMs) const {
  const TState* s = State(Id);
  if (s == nullptr || s->params.WindowSize == 0) return 0;
  // The next level is at least the threshold once (w - 1) * level + elapsed >= w * threshold.
  const uint64_t w = s->params.WindowSize;
  const uint64_t need = w * Threshold(Id);
  const uint64_t have = (w - 1) * s->level;
  if (have >= need) return 0;
  // The server may see the gap a millisecond shorter than this clock does.
  const uint64_t elapsed = NowMs > s->last_ms ? NowMs - s->last_ms : 0;
  const uint64_t gap = need - have + kClockSlackMs;
  return elapsed >= gap ? 0 : gap - elapsed;
}

void TRateMeter::Record(uint16_t Id, uint64_t NowMs) {
  const auto it = classes_.find(Id);
  if (it == classes_.end()) return;
  TState& s = it->second;
  const uint64_t elapsed = NowMs > s.last_ms ? NowMs - s.last_ms : 0;
  // The level from the shortest gap the server may have seen: rounded down at every step,
  // a millisecond credited too much would never be paid back.
  s.level = NextLevel(s.params, s.level, elapsed > kClockSlackMs ? elapsed - kClockSlackMs : 0);
  s.last_ms = NowMs;
}

void TRateMeter::Left(uint16_t Id, uint64_t AtMs) {
  const auto it = classes_.find(Id);
  if (it != classes_.end() && AtMs > it->second.last_ms) it->second.last_ms = AtMs;
}
