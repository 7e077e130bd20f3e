/*
 * Keeps the feeds by symbol under one mutex. Each feed has an ordered host list whose first entry
 * is the primary. announced_ holds the symbols a client may have heard of; withdrawn_ holds those
 * removed while relaying was off, until takeAnnouncement drains it. Every method holds the lock
 * for its whole body and returns copies.
 */
#include "bridge/feed_registry.h"

#include <algorithm>

#include "base/utc_time.h"

namespace tvx {

AddHostResult FeedRegistry::addHost(const std::string& symbol, const std::string& name,
                                    double tickSize, double price, const std::string& hostId,
                                    bool relaying) {
  // Taken before the lock: the stamp reads the clock, which has no business under it.
  std::string now = utcNowStamp();
  std::lock_guard<std::mutex> hold(feedsLock);
  auto found = feeds_.find(symbol);
  if (found != feeds_.end()) {
    std::vector<std::string>& hosts = found->second.hosts;
    // A host already listed is not added twice, so join order and the primary stay as they were:
    // with hosts A,B, adding B returns {false,false}.
    if (std::find(hosts.begin(), hosts.end(), hostId) == hosts.end()) {
      hosts.push_back(hostId);
    }
    return AddHostResult{false, hosts.front() == hostId};
  }
  Feed feed;
  feed.symbol = symbol;
  feed.name = name;
  feed.tickSize = tickSize;
  feed.initialPrice = price;
  feed.lastPrice = price;
  feed.registeredAt = std::move(now);
  feed.hosts.push_back(hostId);
  feeds_.emplace(symbol, std::move(feed));
  // Clients that still hold the symbol from before keep holding it: told of it
  // now or at the next announcement, as registered, never as withdrawn.
  if (withdrawn_.erase(symbol) > 0 || relaying)
    announced_.insert(symbol);
  // A new feed has this host alone, so the host is both new and primary.
  return AddHostResult{true, true};
}

RemoveHostResult FeedRegistry::removeHost(const std::string& symbol, const std::string& hostId,
                                          bool relaying) {
  RemoveHostResult result;
  std::lock_guard<std::mutex> hold(feedsLock);
  auto found = feeds_.find(symbol);
  if (found == feeds_.end())
    return result;
  std::vector<std::string>& hosts = found->second.hosts;
  // Judged before the erase: only the host at the front counts as the primary leaving.
  result.primaryChanged = !hosts.empty() && hosts.front() == hostId;
  auto host = std::find(hosts.begin(), hosts.end(), hostId);
  if (host != hosts.end())
    hosts.erase(host);
  if (hosts.empty()) {
    feeds_.erase(found);
    result.feedRemoved = true;
    // A symbol becomes withdrawn only if clients may have heard of it and cannot be told now; a
    // feed never listed to anyone is simply dropped.
    if (announced_.erase(symbol) > 0 && !relaying)
      withdrawn_.insert(symbol);
  } else if (result.primaryChanged) {
    // The next host in join order takes over: with hosts A,B,C and A leaving, newPrimary is B.
    result.newPrimary = hosts.front();
  }
  return result;
}

std::vector<Feed> FeedRegistry::snapshotFeeds() const {
  std::lock_guard<std::mutex> hold(feedsLock);
  std::vector<Feed> copies;
  copies.reserve(feeds_.size());
  for (const auto& entry : feeds_)
    copies.push_back(entry.second);
  return copies;
}

FeedAnnouncement FeedRegistry::takeAnnouncement() {
  FeedAnnouncement announcement;
  std::lock_guard<std::mutex> hold(feedsLock);
  announcement.withdrawn.assign(withdrawn_.begin(), withdrawn_.end());
  withdrawn_.clear();
  announcement.feeds.reserve(feeds_.size());
  for (const auto& entry : feeds_) {
    announcement.feeds.push_back(entry.second);
    // Every copied feed counts as heard of from now on, so a later removal while signed out goes
    // to withdrawn_.
    announced_.insert(entry.first);
  }
  return announcement;
}

std::vector<Feed> FeedRegistry::listFeedsForClient() {
  std::lock_guard<std::mutex> hold(feedsLock);
  for (const auto& entry : feeds_)
    announced_.insert(entry.first);
  return listLocked();
}

std::vector<Feed> FeedRegistry::snapshotFeedList() const {
  std::lock_guard<std::mutex> hold(feedsLock);
  return listLocked();
}

std::vector<Feed> FeedRegistry::listLocked() const {
  std::vector<Feed> copies;
  copies.reserve(feeds_.size());
  for (const auto& entry : feeds_) {
    const Feed& feed = entry.second;
    // Built field by field so that the list form carries no host ids.
    Feed copy;
    copy.symbol = feed.symbol;
    copy.name = feed.name;
    copy.tickSize = feed.tickSize;
    copy.initialPrice = feed.initialPrice;
    copy.lastPrice = feed.lastPrice;
    copy.bid = feed.bid;
    copy.ask = feed.ask;
    copy.registeredAt = feed.registeredAt;
    copy.isActive = feed.isActive;
    copies.push_back(std::move(copy));
  }
  return copies;
}

bool FeedRegistry::isPrimaryHost(const std::string& symbol, const std::string& hostId) const {
  std::lock_guard<std::mutex> hold(feedsLock);
  auto found = feeds_.find(symbol);
  return found != feeds_.end() && !found->second.hosts.empty() &&
         found->second.hosts.front() == hostId;
}

void FeedRegistry::recordTrade(const std::string& symbol, double price, double bid, double ask) {
  std::lock_guard<std::mutex> hold(feedsLock);
  auto found = feeds_.find(symbol);
  // A trade for a symbol with no feed is dropped rather than creating one.
  if (found == feeds_.end())
    return;
  found->second.lastPrice = price;
  found->second.bid = bid;
  found->second.ask = ask;
}

}  // namespace tvx
