// The room's settings under load, as the command line and the config file give them: the
// flood buckets, the greeting interval and the outbox's bounds.
#pragma once

#include <cstdint>

#include "bot/engine/flood_gate.h"
#include "bot/engine/room_outbox.h"

struct TRoomLoadSettings {
  TFloodLimits Flood;
  // Text bytes one batched message carries at most; the server's own limit, when it names
  // one, can make it smaller.
  uint32_t BatchBytes = TRoomOutbox::kDefaultBatchBytes;
  // Lines and answers the outbox holds at most.
  uint32_t OutboxLines = TRoomOutbox::kDefaultMaxTexts;
};
