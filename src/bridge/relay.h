#pragma once

#include <cstdint>
#include <string>

#include "ws/broadcast_batch.h"

namespace tvx {

// Both go into `batch`, the study call's broadcasts, which reaches every
// client when the call ends. `batch` belongs to the current bridge's server.

// Adds one trade when relaying is allowed, after recording it in the symbol's
// feed; otherwise the trade is dropped.
void relayTrade(BroadcastBatch& batch, const std::string& symbol, double price, double volume,
                double bid, double ask, int32_t direction);

// Adds one side of a best bid/ask change when relaying is allowed; otherwise it
// is dropped.
void sendDepth(BroadcastBatch& batch, const std::string& symbol, int32_t eventType, double price,
               int32_t size);

}  // namespace tvx
