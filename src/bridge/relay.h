#pragma once

#include <cstdint>
#include <string>

namespace tvx {

// Sends one trade to every client when relaying is allowed, after recording it
// in the symbol's feed; otherwise the trade is dropped.
void relayTrade(const std::string& symbol, double price, double volume, double bid, double ask,
                int32_t direction);

// Sends one side of a best bid/ask change to every client when relaying is
// allowed; otherwise it is dropped.
void sendDepth(const std::string& symbol, int32_t eventType, double price, int32_t size);

}  // namespace tvx
