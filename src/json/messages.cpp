/*
 * Builds the JSON texts sent to clients from one flat record. Every key is written in a fixed
 * order, so the make functions differ only in which fields they fill; fields they leave unset go
 * out as zero numbers. serializeMessage reserves a capacity estimated from fixed room plus the
 * string lengths, then appends each key fragment and value through the json_writer helpers. A feed
 * object is written by appendFeed, which serializeMessage and serializeFeed share. Empty type,
 * symbol and name strings become null, while an empty registeredAt is written as "".
 */
#include "json/messages.h"

#include <charconv>

#include "json/json_writer.h"

namespace tvx {

namespace {

// Room for the keys and numbers of a message with short strings, so a trade
// or depth text is built without growing.
constexpr size_t kMessageCapacity = 320;
// Room for one feed object's keys and numbers; feedCapacity adds that feed's string lengths to it.
constexpr size_t kFeedCapacity = 240;

// An empty string is written as JSON null rather than as "".
void appendQuotedOrNull(std::string& out, const std::string& text) {
  if (text.empty()) {
    out += "null";
  } else {
    appendJsonQuoted(out, text);
  }
}

void appendInteger(std::string& out, int32_t value) {
  // Sixteen characters hold any int32_t, the longest being "-2147483648" at eleven, so to_chars
  // cannot run out of room and its end pointer marks the digits written.
  char buffer[16];
  const std::to_chars_result written = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, written.ptr);
}

void appendFeed(std::string& out, const Feed& feed) {
  out += "{\"symbol\":";
  appendQuotedOrNull(out, feed.symbol);
  out += ",\"name\":";
  appendQuotedOrNull(out, feed.name);
  out += ",\"tickSize\":";
  appendJsonNumber(out, feed.tickSize);
  out += ",\"initialPrice\":";
  appendJsonNumber(out, feed.initialPrice);
  out += ",\"lastPrice\":";
  appendJsonNumber(out, feed.lastPrice);
  out += ",\"bid\":";
  appendJsonNumber(out, feed.bid);
  out += ",\"ask\":";
  appendJsonNumber(out, feed.ask);
  out += ",\"registeredAt\":";
  appendJsonQuoted(out, feed.registeredAt);
  out += ",\"isActive\":";
  out += feed.isActive ? "true" : "false";
  out += '}';
}

size_t feedCapacity(const Feed& feed) {
  return kFeedCapacity + feed.symbol.size() + feed.name.size() + feed.registeredAt.size();
}

}  // namespace

std::string serializeMessage(const OutMessage& message) {
  size_t capacity = kMessageCapacity + message.type.size() + message.symbol.size() +
                    message.name.size() + message.version.size();
  for (const Feed& feed : message.feeds) {
    // The extra one is the comma that separates this feed from the previous one.
    capacity += feedCapacity(feed) + 1;
  }
  std::string out;
  out.reserve(capacity);
  out += "{\"type\":";
  appendQuotedOrNull(out, message.type);
  out += ",\"symbol\":";
  appendQuotedOrNull(out, message.symbol);
  out += ",\"name\":";
  appendQuotedOrNull(out, message.name);
  out += ",\"tickSize\":";
  appendJsonNumber(out, message.tickSize);
  out += ",\"initialPrice\":";
  appendJsonNumber(out, message.initialPrice);
  out += ",\"price\":";
  appendJsonNumber(out, message.price);
  out += ",\"volume\":";
  appendJsonNumber(out, message.volume);
  out += ",\"bid\":";
  appendJsonNumber(out, message.bid);
  out += ",\"ask\":";
  appendJsonNumber(out, message.ask);
  out += ",\"direction\":";
  appendInteger(out, message.direction);
  out += ",\"eventType\":";
  appendInteger(out, message.eventType);
  out += ",\"feeds\":";
  // hasFeeds alone decides the form: with it an empty vector still gives [], and without it any
  // feeds present are not written.
  if (message.hasFeeds) {
    out += '[';
    for (size_t i = 0; i < message.feeds.size(); ++i) {
      if (i > 0) {
        out += ',';
      }
      appendFeed(out, message.feeds[i]);
    }
    out += ']';
  } else {
    out += "null";
  }
  // Version is the only key that can be left out entirely.
  if (!message.version.empty()) {
    out += ",\"version\":";
    appendJsonQuoted(out, message.version);
  }
  out += '}';
  return out;
}

std::string serializeFeed(const Feed& feed) {
  std::string out;
  out.reserve(feedCapacity(feed));
  appendFeed(out, feed);
  return out;
}

std::string makeFeedRegistered(const std::string& symbol, const std::string& name, double tickSize,
                               double initialPrice) {
  OutMessage message;
  message.type = "feedRegistered";
  message.symbol = symbol;
  message.name = name;
  message.tickSize = tickSize;
  message.initialPrice = initialPrice;
  return serializeMessage(message);
}

std::string makeTrade(const std::string& symbol, double price, double volume, double bid,
                      double ask, int32_t direction) {
  OutMessage message;
  message.type = "trade";
  message.symbol = symbol;
  message.price = price;
  message.volume = volume;
  message.bid = bid;
  message.ask = ask;
  message.direction = direction;
  return serializeMessage(message);
}

std::string makeDepth(const std::string& symbol, int32_t eventType, double price, int32_t size) {
  OutMessage message;
  message.type = "depth";
  message.symbol = symbol;
  message.eventType = eventType;
  message.price = price;
  // A depth message has no size key of its own, so the size travels in volume, converted to
  // double.
  message.volume = static_cast<double>(size);
  return serializeMessage(message);
}

}  // namespace tvx
