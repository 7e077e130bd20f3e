#pragma once

#include <map>
#include <mutex>
#include <set>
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

// What a re-announcement tells clients: the feeds that went away while they
// could not be told, then every feed, each in symbol order.
struct FeedAnnouncement {
  std::vector<std::string> withdrawn;
  std::vector<Feed> feeds;
};

// The feeds by symbol, in byte order of the symbols. `feedsLock` is a leaf lock
// held only inside these operations: callers log and broadcast after they return.
class FeedRegistry {
 public:
  // `relaying`: clients are told of the change as it happens. A feed clients
  // heard of that goes while they cannot be told is kept as withdrawn until the
  // next announcement: they would otherwise hold it for ever.
  AddHostResult addHost(const std::string& symbol, const std::string& name, double tickSize,
                        double price, const std::string& hostId, bool relaying = true);
  RemoveHostResult removeHost(const std::string& symbol, const std::string& hostId,
                              bool relaying = true);
  // Takes the withdrawn symbols (leaving none) and copies the feeds, which
  // clients hear of from now on, in one hold.
  FeedAnnouncement takeAnnouncement();
  // The list form of the feeds for a client that is told of them.
  std::vector<Feed> listFeedsForClient();

  // Copies taken under the lock, in symbol order; the list form leaves hosts empty.
  std::vector<Feed> snapshotFeeds() const;
  std::vector<Feed> snapshotFeedList() const;

  bool isPrimaryHost(const std::string& symbol, const std::string& hostId) const;
  void recordTrade(const std::string& symbol, double price, double bid, double ask);

 private:
  std::vector<Feed> listLocked() const;  // caller holds feedsLock

  mutable std::mutex feedsLock;
  std::map<std::string, Feed> feeds_;  // std::string compares bytes as unsigned
  // Feeds some client may have heard of: at most one entry per feed.
  std::set<std::string> announced_;
  // Heard of, then removed while relaying was off, and not made again since: at
  // most one entry per symbol a chart registered, emptied by each announcement.
  std::set<std::string> withdrawn_;
};

}  // namespace tvx
