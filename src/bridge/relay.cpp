/*
 * Queues trade and depth messages for the study call's broadcast batch, and drops both while
 * canRelay says no. Only a trade also updates the current bridge's feed record.
 */
#include "bridge/relay.h"

#include "bridge/bridge.h"
#include "json/messages.h"

namespace tvx {

void relayTrade(BroadcastBatch& batch, const std::string& symbol, double price, double volume,
                double bid, double ask, int32_t direction) {
  if (!canRelay())
    return;
  // The feed records the trade's price with its bid and ask. Volume and direction go only into the
  // message.
  currentBridge()->feeds.recordTrade(symbol, price, bid, ask);
  batch.addText(makeTrade(symbol, price, volume, bid, ask, direction));
}

void sendDepth(BroadcastBatch& batch, const std::string& symbol, int32_t eventType, double price,
               int32_t size) {
  if (!canRelay())
    return;
  batch.addText(makeDepth(symbol, eventType, price, size));
}

}  // namespace tvx
