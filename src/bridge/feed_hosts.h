#pragma once

#include <string>

#include "bridge/feed_registry.h"

namespace tvx {

// A chart joins the feed of `symbol` (creating it when it is the first), with
// the log line and, when relaying, the announcement to clients.
AddHostResult registerHost(const std::string& symbol, double tickSize, double price,
                           const std::string& hostId);

class Bridge;

// A chart leaves the feed of `symbol`; the last one removes the feed.
RemoveHostResult unregisterHost(const std::string& symbol, const std::string& hostId);

// Tells every client about every feed, in symbol order, after those that were
// removed while relaying was off: after a sign-in, so that clients that
// connected while signed out learn the feeds and none holds one that is gone.
void announceAllFeeds(Bridge& bridge);

}  // namespace tvx
