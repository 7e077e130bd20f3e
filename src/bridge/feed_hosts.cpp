#include "bridge/feed_hosts.h"

#include "base/log_queue.h"
#include "bridge/bridge.h"
#include "json/messages.h"

namespace tvx {

AddHostResult registerHost(const std::string& symbol, double tickSize, double price,
                           const std::string& hostId) {
  Bridge* bridge = currentBridge();
  if (bridge == nullptr)
    return AddHostResult{};
  AddHostResult result = bridge->feeds.addHost(symbol, symbol, tickSize, price, hostId);
  if (result.created) {
    if (canRelay()) {
      bridge->server.broadcastText(makeFeedRegistered(symbol, symbol, tickSize, price));
    }
    postLog(kLogInfo,
            "Tervanix Bridge: feed registered: " + symbol + " (primary host: " + hostId + ")");
  } else {
    postLog(kLogInfo, "Tervanix Bridge: host " + hostId + " joined feed: " + symbol +
                          (result.isPrimary ? " (primary)" : " (secondary)"));
  }
  return result;
}

RemoveHostResult unregisterHost(const std::string& symbol, const std::string& hostId) {
  Bridge* bridge = currentBridge();
  if (bridge == nullptr)
    return RemoveHostResult{};
  RemoveHostResult result = bridge->feeds.removeHost(symbol, hostId);
  if (result.feedRemoved) {
    if (canRelay()) {
      OutMessage message;
      message.type = "feedUnregistered";
      message.symbol = symbol;
      bridge->server.broadcastText(serializeMessage(message));
    }
    postLog(kLogInfo, "Tervanix Bridge: feed unregistered: " + symbol + " (last host left)");
  } else if (!result.primaryChanged || result.newPrimary.empty()) {
    postLog(kLogInfo,
            "Tervanix Bridge: host " + hostId + " left feed: " + symbol + " (other hosts remain)");
  } else {
    postLog(kLogInfo, "Tervanix Bridge: primary changed for " + symbol + ": new primary is " +
                          result.newPrimary);
  }
  return result;
}

void announceAllFeeds(Bridge& bridge) {
  for (const Feed& feed : bridge.feeds.snapshotFeeds()) {
    bridge.server.broadcastText(
        makeFeedRegistered(feed.symbol, feed.name, feed.tickSize, feed.initialPrice));
  }
}

}  // namespace tvx
