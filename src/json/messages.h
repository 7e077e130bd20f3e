#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bridge/feed.h"

namespace tvx {

// The one record every message to clients is written from. Every key is
// always written, in this order, so that a kind differs from another only in
// its type and in which fields its sender fills.
struct OutMessage {
  std::string type;
  std::string symbol;
  std::string name;
  double tickSize = 0;
  double initialPrice = 0;
  double price = 0;
  double volume = 0;
  double bid = 0;
  double ask = 0;
  int32_t direction = 0;
  int32_t eventType = 0;
  // Without it "feeds" is written as null; with it as an array, even empty.
  bool hasFeeds = false;
  std::vector<Feed> feeds;
  // Written only when non-empty.
  std::string version;
};

std::string serializeMessage(const OutMessage& message);

// A feed as written in the "feeds" list; its hosts stay private.
std::string serializeFeed(const Feed& feed);

std::string makeFeedRegistered(const std::string& symbol, const std::string& name, double tickSize,
                               double initialPrice);
std::string makeTrade(const std::string& symbol, double price, double volume, double bid,
                      double ask, int32_t direction);
std::string makeDepth(const std::string& symbol, int32_t eventType, double price, int32_t size);

}  // namespace tvx
