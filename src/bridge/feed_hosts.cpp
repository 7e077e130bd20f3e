/*
 * Adds bridge-level effects to the registry's host changes. Each change gets a log line, and while
 * relaying, every client is told when a feed is created or removed. Each call returns a default
 * result when no bridge exists. announceAllFeeds replays what clients missed, withdrawals first
 * and then every feed.
 */
#include "bridge/feed_hosts.h"

#include "base/log_queue.h"
#include "bridge/bridge.h"
#include "json/messages.h"

namespace tvx {
namespace {

std::string feedUnregistered(const std::string& symbol) {
  OutMessage message;
  message.type = "feedUnregistered";
  message.symbol = symbol;
  return serializeMessage(message);
}

}  // namespace

AddHostResult registerHost(const std::string& symbol, double tickSize, double price,
                           const std::string& hostId) {
  Bridge* bridge = currentBridge();
  if (bridge == nullptr)
    return AddHostResult{};
  // Read once, before the change: a feed is either announced as it comes and
  // goes or left to the next announcement, never neither.
  const bool relaying = canRelay();
  // The symbol doubles as the feed's name.
  AddHostResult result = bridge->feeds.addHost(symbol, symbol, tickSize, price, hostId, relaying);
  if (result.created) {
    if (relaying) {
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
  // One read is shared by the registry and the broadcast below, so a removal is either broadcast
  // now or left to the registry's withdrawn set.
  const bool relaying = canRelay();
  RemoveHostResult result = bridge->feeds.removeHost(symbol, hostId, relaying);
  if (result.feedRemoved) {
    if (relaying) {
      bridge->server.broadcastText(feedUnregistered(symbol));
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
  // In the same hold, the registry empties its withdrawn set and marks every listed feed as
  // announced.
  const FeedAnnouncement announcement = bridge.feeds.takeAnnouncement();
  for (const std::string& symbol : announcement.withdrawn)
    bridge.server.broadcastText(feedUnregistered(symbol));
  for (const Feed& feed : announcement.feeds) {
    bridge.server.broadcastText(
        makeFeedRegistered(feed.symbol, feed.name, feed.tickSize, feed.initialPrice));
  }
}

}  // namespace tvx
