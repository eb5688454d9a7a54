// Readers of the server's rate classes: the rate information, SNAC(01,07), and a rate change,
// SNAC(01,0A), as plain records. They take the SNAC body (the bytes after the SNAC header) and
// its length, check every field against that length and never read past it. Pure, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One rate class as the server announces it. Levels are moving averages of the milliseconds
// between SNACs of the class.
struct TRateClass {
  uint16_t Id = 0;
  uint32_t WindowSize = 0;
  uint32_t ClearLevel = 0;
  uint32_t AlertLevel = 0;
  uint32_t LimitLevel = 0;
  uint32_t DisconnectLevel = 0;
  uint32_t CurrentLevel = 0;
  uint32_t MaxLevel = 0;
  // Newer servers add the time since the class's last SNAC and the class's state.
  bool HasState = false;
  uint32_t LastTime = 0;
  uint8_t State = 0;
  bool operator==(const TRateClass&) const = default;
};

// The SNACs one class meters, each as family << 16 | subtype.
struct TRateGroup {
  uint16_t ClassId = 0;
  std::vector<uint32_t> Snacs;
  bool operator==(const TRateGroup&) const = default;
};

struct TRateInfo {
  std::vector<TRateClass> Classes;
  std::vector<TRateGroup> Groups;
  // Empty when the body was read whole; otherwise what was wrong, and the lists are empty.
  std::string Error;
  bool operator==(const TRateInfo&) const = default;
};

struct TRateChange {
  uint16_t Code = 0;  // 1 parameters changed, 2 warning, 3 limited, 4 clear
  TRateClass Class;
  std::string Error;  // empty when the body was read whole
  bool operator==(const TRateChange&) const = default;
};

// SNAC(01,07): a class count, the classes (with or without the state fields, the same for all
// of them, told apart by the body's layout), then one group of SNACs per class.
TRateInfo ReadRateInfo(const uint8_t* body, size_t count);
// SNAC(01,0A): a code and one class.
TRateChange ReadRateChange(const uint8_t* body, size_t count);
