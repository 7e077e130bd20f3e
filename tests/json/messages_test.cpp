/*
 * Tests the outgoing message serializer byte for byte. It covers the message builders,
 * serializeMessage on hand-filled messages, and serializeFeed for the feed objects in a feed list.
 * Several tests share a fixed sample feed and its expected text. Every message carries the same
 * fields in a fixed order, with null for empty strings and zero defaults. The feed array and
 * version field appear only under the conditions the tests pin down.
 */
#include "json/messages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tvx {
namespace {

// Each field gets a distinctive value so that kFeedText checks every one in place. hosts is filled
// but does not appear in the expected text.
Feed sampleFeed() {
  Feed feed;
  feed.symbol = "XYZ";
  feed.name = "XYZ";
  feed.tickSize = 0.25;
  feed.initialPrice = 100.5;
  feed.lastPrice = 101.25;
  feed.bid = 101.0;
  feed.ask = 101.25;
  feed.registeredAt = "2025-01-02T03:04:05.1230000Z";
  feed.isActive = true;
  feed.hosts = {"SC:3:1", "SC:4:1"};
  return feed;
}

// This is exactly what serializeFeed must produce for sampleFeed(). Numbers follow the writer's
// rules, so bid 101 appears as 101.0, and isActive is a bare true.
const char kFeedText[] =
    "{\"symbol\":\"XYZ\",\"name\":\"XYZ\",\"tickSize\":0.25,\"initialPrice\":100.5,"
    "\"lastPrice\":101.25,\"bid\":101.0,\"ask\":101.25,"
    "\"registeredAt\":\"2025-01-02T03:04:05.1230000Z\",\"isActive\":true}";

// Each message must produce this exact text: twelve fields in the same order, empty strings as
// null, doubles with the writer's formatting, and integers for direction and eventType. For
// makeDepth, the second argument lands in eventType, the price in price and the size in volume, so
// (1, 101.0, 12) gives eventType 1, price 101.0 and volume 12.0. makeTrade's last argument is the
// direction.
TEST(Messages, WritesEveryKindByteForByte) {
  OutMessage unregistered;
  unregistered.type = "feedUnregistered";
  unregistered.symbol = "XYZ";
  OutMessage feeds;
  feeds.type = "feeds";
  feeds.hasFeeds = true;
  feeds.feeds = {sampleFeed()};
  feeds.version = "2.0.0";
  OutMessage pong;
  pong.type = "pong";

  const struct {
    std::string text;
    const char* expected;
  } cases[] = {
      {makeFeedRegistered("XYZ", "XYZ", 0.25, 100.5),
       "{\"type\":\"feedRegistered\",\"symbol\":\"XYZ\",\"name\":\"XYZ\",\"tickSize\":0.25,"
       "\"initialPrice\":100.5,\"price\":0.0,\"volume\":0.0,\"bid\":0.0,\"ask\":0.0,"
       "\"direction\":0,\"eventType\":0,\"feeds\":null}"},
      {serializeMessage(unregistered),
       "{\"type\":\"feedUnregistered\",\"symbol\":\"XYZ\",\"name\":null,\"tickSize\":0.0,"
       "\"initialPrice\":0.0,\"price\":0.0,\"volume\":0.0,\"bid\":0.0,\"ask\":0.0,"
       "\"direction\":0,\"eventType\":0,\"feeds\":null}"},
      {makeTrade("XYZ", 101.25, 3, 101.0, 101.25, 0),
       "{\"type\":\"trade\",\"symbol\":\"XYZ\",\"name\":null,\"tickSize\":0.0,"
       "\"initialPrice\":0.0,\"price\":101.25,\"volume\":3.0,\"bid\":101.0,\"ask\":101.25,"
       "\"direction\":0,\"eventType\":0,\"feeds\":null}"},
      {makeDepth("XYZ", 1, 101.0, 12),
       "{\"type\":\"depth\",\"symbol\":\"XYZ\",\"name\":null,\"tickSize\":0.0,"
       "\"initialPrice\":0.0,\"price\":101.0,\"volume\":12.0,\"bid\":0.0,\"ask\":0.0,"
       "\"direction\":0,\"eventType\":1,\"feeds\":null}"},
      {serializeMessage(feeds),
       "{\"type\":\"feeds\",\"symbol\":null,\"name\":null,\"tickSize\":0.0,"
       "\"initialPrice\":0.0,\"price\":0.0,\"volume\":0.0,\"bid\":0.0,\"ask\":0.0,"
       "\"direction\":0,\"eventType\":0,\"feeds\":[{\"symbol\":\"XYZ\",\"name\":\"XYZ\","
       "\"tickSize\":0.25,\"initialPrice\":100.5,\"lastPrice\":101.25,\"bid\":101.0,"
       "\"ask\":101.25,\"registeredAt\":\"2025-01-02T03:04:05.1230000Z\",\"isActive\":true}],"
       "\"version\":\"2.0.0\"}"},
      {serializeMessage(pong),
       "{\"type\":\"pong\",\"symbol\":null,\"name\":null,\"tickSize\":0.0,"
       "\"initialPrice\":0.0,\"price\":0.0,\"volume\":0.0,\"bid\":0.0,\"ask\":0.0,"
       "\"direction\":0,\"eventType\":0,\"feeds\":null}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.text, c.expected);
  }
}

// With nothing set, even type is null, and the text ends at feeds with no version key.
TEST(Messages, DefaultMessageWritesNullsZerosAndNoVersion) {
  EXPECT_EQ(serializeMessage(OutMessage()),
            "{\"type\":null,\"symbol\":null,\"name\":null,\"tickSize\":0.0,"
            "\"initialPrice\":0.0,\"price\":0.0,\"volume\":0.0,\"bid\":0.0,\"ask\":0.0,"
            "\"direction\":0,\"eventType\":0,\"feeds\":null}");
}

// With hasFeeds set, the list is written as an array, empty as [], its elements being
// serializeFeed's texts joined by commas. A non-empty version follows the array. Clearing the flag
// writes null even when feeds remain, and clearing version drops the key.
TEST(Messages, FeedListIsAnArrayOnlyWhenFlaggedAndVersionOnlyWhenSet) {
  OutMessage empty;
  empty.type = "feeds";
  empty.hasFeeds = true;
  empty.version = "2.0.0";
  const std::string emptyText = serializeMessage(empty);
  EXPECT_NE(emptyText.find(",\"feeds\":[],\"version\":\"2.0.0\"}"), std::string::npos) << emptyText;

  OutMessage three = empty;
  Feed second = sampleFeed();
  second.symbol = "ABC";
  second.isActive = false;
  second.registeredAt.clear();
  three.feeds = {sampleFeed(), second, sampleFeed()};
  const std::string threeText = serializeMessage(three);
  const std::string secondText = serializeFeed(second);
  EXPECT_NE(threeText.find(std::string(",\"feeds\":[") + kFeedText + "," + secondText + "," +
                           kFeedText + "],\"version\":\"2.0.0\"}"),
            std::string::npos)
      << threeText;

  // Feeds left in a message that is not flagged are not written.
  OutMessage unflagged = three;
  unflagged.hasFeeds = false;
  unflagged.version.clear();
  const std::string unflaggedText = serializeMessage(unflagged);
  // ,"feeds":null} is exactly 14 characters, so this also proves nothing follows the feeds field.
  EXPECT_EQ(unflaggedText.substr(unflaggedText.size() - 14), ",\"feeds\":null}");
  EXPECT_EQ(unflaggedText.find("version"), std::string::npos);
}

// An empty registeredAt is written as an empty quoted string, while empty symbol and name become
// null. A default Feed has isActive true.
TEST(Messages, FeedObjectQuotesEmptyTimeStampButNullsEmptyNames) {
  EXPECT_EQ(serializeFeed(sampleFeed()), kFeedText);
  Feed feed;
  EXPECT_EQ(serializeFeed(feed),
            "{\"symbol\":null,\"name\":null,\"tickSize\":0.0,\"initialPrice\":0.0,"
            "\"lastPrice\":0.0,\"bid\":0.0,\"ask\":0.0,\"registeredAt\":\"\",\"isActive\":true}");
  feed.isActive = false;
  EXPECT_NE(serializeFeed(feed).find("\"isActive\":false}"), std::string::npos);
}

TEST(Messages, EscapesSymbolsInMessagesAndFeeds) {
  const std::string symbol = "A\"B\x01\\";
  const std::string escaped = "\"A\\\"B\\u0001\\\\\"";
  EXPECT_NE(makeTrade(symbol, 1, 1, 1, 1, 1).find("\"symbol\":" + escaped + ","),
            std::string::npos);
  Feed feed = sampleFeed();
  feed.symbol = symbol;
  feed.name = "tab\there";
  feed.registeredAt = "\n";
  const std::string text = serializeFeed(feed);
  EXPECT_NE(text.find("{\"symbol\":" + escaped + ",\"name\":\"tab\\there\","), std::string::npos)
      << text;
  EXPECT_NE(text.find("\"registeredAt\":\"\\n\","), std::string::npos) << text;
}

// Non-finite values are written as the bare words NaN, Infinity and -Infinity. The int32 extremes
// show that eventType keeps its full integer value, while volume is written as a double with .0.
TEST(Messages, WritesNegativeIntegersAndNonFiniteNumbers) {
  EXPECT_EQ(makeTrade("ES", std::nan(""), 2, -HUGE_VAL, HUGE_VAL, -1),
            "{\"type\":\"trade\",\"symbol\":\"ES\",\"name\":null,\"tickSize\":0.0,"
            "\"initialPrice\":0.0,\"price\":NaN,\"volume\":2.0,\"bid\":-Infinity,"
            "\"ask\":Infinity,\"direction\":-1,\"eventType\":0,\"feeds\":null}");
  const std::string depth = makeDepth("ES", std::numeric_limits<int32_t>::min(), 4500.25,
                                      std::numeric_limits<int32_t>::max());
  EXPECT_NE(depth.find("\"price\":4500.25,\"volume\":2147483647.0,"), std::string::npos) << depth;
  EXPECT_NE(depth.find("\"direction\":0,\"eventType\":-2147483648,"), std::string::npos) << depth;
  EXPECT_NE(makeDepth("ES", 30, 1, -5).find("\"volume\":-5.0,"), std::string::npos);
}

TEST(Messages, KeepsLongTextsWhole) {
  const std::string symbol(5000, 'S');
  const std::string name(3000, '\x02');
  const std::string text = makeFeedRegistered(symbol, name, 0.01, 1e-7);
  EXPECT_EQ(text.size(), std::string("{\"type\":\"feedRegistered\",\"symbol\":\"\",\"name\":\"\","
                                     "\"tickSize\":0.01,\"initialPrice\":1E-07,\"price\":0.0,"
                                     "\"volume\":0.0,\"bid\":0.0,\"ask\":0.0,\"direction\":0,"
                                     "\"eventType\":0,\"feeds\":null}")
                                 .size() +
                             5000 + 3000 * 6);
  EXPECT_NE(text.find("\"symbol\":\"" + symbol + "\""), std::string::npos);
}

}  // namespace
}  // namespace tvx
