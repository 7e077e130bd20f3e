#include "bridge/relay.h"

#include "bridge/bridge.h"
#include "json/messages.h"

namespace tvx {

void relayTrade(const std::string& symbol, double price, double volume, double bid, double ask,
                int32_t direction) {
  if (!canRelay())
    return;
  Bridge* bridge = currentBridge();
  bridge->feeds.recordTrade(symbol, price, bid, ask);
  bridge->server.broadcastText(makeTrade(symbol, price, volume, bid, ask, direction));
}

void sendDepth(const std::string& symbol, int32_t eventType, double price, int32_t size) {
  if (!canRelay())
    return;
  currentBridge()->server.broadcastText(makeDepth(symbol, eventType, price, size));
}

}  // namespace tvx
