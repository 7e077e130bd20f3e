#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/feed.h"

namespace tvx {

struct AddHostResult {
  bool created = false;    // a new feed was made
  bool isPrimary = false;  // the host is the feed's first host after the call
};

struct RemoveHostResult {
  bool feedRemoved = false;     // the host was the last one; the feed is gone
  bool primaryChanged = false;  // the host was the primary when the call began
  std::string newPrimary;       // first host afterwards, when primaryChanged and hosts remain
};

// The feeds by symbol, in byte order of the symbols. `feedsLock` is a leaf lock
// held only inside these operations: callers log and broadcast after they return.
class FeedRegistry {
 public:
  AddHostResult addHost(const std::string& symbol, const std::string& name, double tickSize,
                        double price, const std::string& hostId);
  RemoveHostResult removeHost(const std::string& symbol, const std::string& hostId);

  // Copies taken under the lock, in symbol order; the list form leaves hosts empty.
  std::vector<Feed> snapshotFeeds() const;
  std::vector<Feed> snapshotFeedList() const;

  bool isPrimaryHost(const std::string& symbol, const std::string& hostId) const;
  void recordTrade(const std::string& symbol, double price, double bid, double ask);

 private:
  mutable std::mutex feedsLock;
  std::map<std::string, Feed> feeds_;  // std::string compares bytes as unsigned
};

}  // namespace tvx
