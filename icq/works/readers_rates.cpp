#include "icq/works/readers_rates.h"

#include <algorithm>

namespace {

constexpr size_t kClassSize = 30;           // id, window and six levels
constexpr size_t kClassWithStateSize = 35;  // and the last time and the state

// Big-endian reads from a body whose bounds the caller has checked.
uint32_t Be(const uint8_t* p, int size) {
  uint32_t v = 0;
  for (int i = 0; i < size; ++i) v = v << 8 | p[i];
  return v;
}

TRateClass ClassAt(const uint8_t* p, bool with_state) {
  TRateClass c;
  c.Id = static_cast<uint16_t>(Be(p, 2));
  c.WindowSize = Be(p + 2, 4);
  c.ClearLevel = Be(p + 6, 4);
  c.AlertLevel = Be(p + 10, 4);
  c.LimitLevel = Be(p + 14, 4);
  c.DisconnectLevel = Be(p + 18, 4);
  c.CurrentLevel = Be(p + 22, 4);
  c.MaxLevel = Be(p + 26, 4);
  if (with_state) {
    c.HasState = true;
    c.LastTime = Be(p + 30, 4);
    c.State = p[34];
  }
  return c;
}

// Reads the body with classes of `class_size` bytes; false when it does not fit that layout:
// a class or a group cut short, a group for a class that was not announced, or bytes left
// after the one group each class has.
bool ReadLayout(const uint8_t* body, size_t count, size_t class_size, TRateInfo& info) {
  info = {};
  const size_t classes = Be(body, 2);
  size_t pos = 2;
  if (count - pos < classes * class_size) return false;
  for (size_t i = 0; i < classes; ++i, pos += class_size) {
    info.Classes.push_back(ClassAt(body + pos, class_size == kClassWithStateSize));
  }
  for (size_t n = 0; n < classes; ++n) {
    if (count - pos < 4) return false;
    TRateGroup group;
    group.ClassId = static_cast<uint16_t>(Be(body + pos, 2));
    const size_t snacs = Be(body + pos + 2, 2);
    pos += 4;
    if (count - pos < snacs * 4) return false;
    const bool known = std::any_of(info.Classes.begin(), info.Classes.end(),
                                   [&](const TRateClass& c) { return c.Id == group.ClassId; });
    if (!known) return false;
    for (size_t i = 0; i < snacs; ++i, pos += 4) group.Snacs.push_back(Be(body + pos, 4));
    info.Groups.push_back(std::move(group));
  }
  return pos == count;
}

}  // namespace

TRateInfo ReadRateInfo(const uint8_t* body, size_t count) {
  TRateInfo info;
  if (body == nullptr || count < 2) {
    info.Error = "rate information without a class count";
    return info;
  }
  if (ReadLayout(body, count, kClassWithStateSize, info)) return info;
  if (ReadLayout(body, count, kClassSize, info)) return info;
  info = {};
  info.Error = "rate information cut short or malformed";
  return info;
}

TRateChange ReadRateChange(const uint8_t* body, size_t count) {
  TRateChange change;
  if (body == nullptr || count < 2 + kClassSize) {
    change.Error = "rate change cut short";
    return change;
  }
  change.Code = static_cast<uint16_t>(Be(body, 2));
  change.Class = ClassAt(body + 2, count >= 2 + kClassWithStateSize);
  return change;
}
