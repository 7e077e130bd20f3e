/*
 * Tests FeedRegistry directly. Feeds are keyed by symbol, each holding its hosts in join order,
 * and the first host is primary. addHost and removeHost report creation, primary changes and
 * removal. snapshotFeeds and snapshotFeedList copy the feeds out in symbol byte order.
 * takeAnnouncement returns the current feeds with the symbols to withdraw. A feed counts as heard
 * by clients when it was added with the told flag, listed for a client or announced, and a removal
 * passed without the told flag queues it for one withdrawal.
 */
#include "bridge/feed_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/test_clock.h"

namespace tvx {
namespace {

std::vector<std::string> hostsOf(const FeedRegistry& registry, const std::string& symbol) {
  for (const Feed& feed : registry.snapshotFeeds()) {
    // An absent symbol gives an empty host list.
    if (feed.symbol == symbol)
      return feed.hosts;
  }
  return {};
}

// A feed that goes while clients cannot be told is withdrawn at the next
// announcement when some client may have heard of it, and only once. A second
// feed stays throughout, so that one left out or named twice shows.
TEST(FeedRegistry, WithdrawsOnceTheFeedsClientsHeardOfThatWentUntold) {
  enum class Heard { No, AsItCame, InAList, InAnAnnouncement };
  const struct {
    const char* name;
    Heard heard;
    bool removalTold;
    bool withdrawn;
  } cases[] = {
      {"never heard of", Heard::No, false, false},
      {"announced as it came", Heard::AsItCame, false, true},
      {"in a new client's list", Heard::InAList, false, true},
      {"in an announcement", Heard::InAnAnnouncement, false, true},
      {"its removal told", Heard::AsItCame, true, false},
  };
  for (const auto& c : cases) {
    FeedRegistry registry;
    // B is never removed, so it is the only feed each announcement should list.
    registry.addHost("B", "B", 0.25, 1, "H2", false);
    // The last argument says whether clients were told of the feed as it was added.
    registry.addHost("A", "A", 0.25, 1, "H1", c.heard == Heard::AsItCame);
    if (c.heard == Heard::InAList)
      registry.listFeedsForClient();
    if (c.heard == Heard::InAnAnnouncement)
      registry.takeAnnouncement();
    registry.removeHost("A", "H1", c.removalTold);
    const FeedAnnouncement announcement = registry.takeAnnouncement();
    EXPECT_EQ(announcement.withdrawn,
              c.withdrawn ? std::vector<std::string>{"A"} : std::vector<std::string>{})
        << c.name;
    ASSERT_EQ(announcement.feeds.size(), 1u) << c.name;
    EXPECT_EQ(announcement.feeds[0].symbol, "B") << c.name;
    // The withdrawal is given once, and a second announcement no longer names A.
    EXPECT_TRUE(registry.takeAnnouncement().withdrawn.empty()) << c.name;
  }
}

// Made again before the announcement, the feed is announced as registered,
// not withdrawn; clients still hold it, so going again untold withdraws it.
TEST(FeedRegistry, AFeedMadeAgainIsNoLongerWithdrawn) {
  FeedRegistry registry;
  registry.addHost("A", "A", 0.25, 1, "H1", true);
  registry.removeHost("A", "H1", false);
  // Made again, the feed takes the new tick size, and its pending withdrawal is cancelled.
  registry.addHost("A", "A", 0.5, 2, "H1", false);
  FeedAnnouncement announcement = registry.takeAnnouncement();
  EXPECT_TRUE(announcement.withdrawn.empty());
  ASSERT_EQ(announcement.feeds.size(), 1u);
  EXPECT_EQ(announcement.feeds[0].tickSize, 0.5);

  // Removed while told, so nothing is pending until the next add.
  registry.removeHost("A", "H1", true);
  // This add is told, so clients hold A from here on.
  registry.addHost("A", "A", 0.25, 1, "H1", true);
  registry.removeHost("A", "H1", false);
  // An untold add does not make clients forget the earlier told one, so the last untold removal
  // withdraws A.
  registry.addHost("A", "A", 0.25, 1, "H1", false);
  registry.removeHost("A", "H1", false);
  EXPECT_EQ(registry.takeAnnouncement().withdrawn, std::vector<std::string>{"A"});
}

TEST(FeedRegistry, FirstHostCreatesTheFeedAndLaterHostsJoinInOrder) {
  // The clock is fixed so that registeredAt is known.
  test::TestClock clock(1735787045123LL);  // 2025-01-02T03:04:05.123Z
  FeedRegistry registry;
  AddHostResult first = registry.addHost("ESZ5", "ESZ5", 0.25, 4500.25, "H1");
  EXPECT_TRUE(first.created);
  EXPECT_TRUE(first.isPrimary);
  AddHostResult second = registry.addHost("ESZ5", "ESZ5", 0.5, 1.0, "H2");
  EXPECT_FALSE(second.created);
  EXPECT_FALSE(second.isPrimary);
  // H1 registering again is not added twice and stays primary.
  AddHostResult again = registry.addHost("ESZ5", "ESZ5", 0.25, 1.0, "H1");
  EXPECT_FALSE(again.created);
  EXPECT_TRUE(again.isPrimary);

  const std::vector<Feed> feeds = registry.snapshotFeeds();
  ASSERT_EQ(feeds.size(), 1u);
  const Feed& feed = feeds[0];
  EXPECT_EQ(feed.hosts, (std::vector<std::string>{"H1", "H2"}));
  EXPECT_EQ(feed.name, "ESZ5");
  EXPECT_EQ(feed.tickSize, 0.25);  // the later host's values are ignored
  EXPECT_EQ(feed.initialPrice, 4500.25);
  // The last price starts at the initial price, and bid and ask stay zero until a trade.
  EXPECT_EQ(feed.lastPrice, 4500.25);
  EXPECT_EQ(feed.bid, 0);
  EXPECT_EQ(feed.ask, 0);
  EXPECT_EQ(feed.registeredAt, "2025-01-02T03:04:05.1230000Z");
  EXPECT_TRUE(feed.isActive);
}

TEST(FeedRegistry, WhenThePrimaryLeavesTheNextInJoinOrderTakesOver) {
  FeedRegistry registry;
  for (const char* host : {"H1", "H2", "H3", "H4"})
    registry.addHost("A", "A", 1, 1, host);
  // The next host in join order, H2, becomes primary.
  RemoveHostResult first = registry.removeHost("A", "H1");
  EXPECT_TRUE(first.primaryChanged);
  EXPECT_EQ(first.newPrimary, "H2");
  EXPECT_EQ(hostsOf(registry, "A"), (std::vector<std::string>{"H2", "H3", "H4"}));
  EXPECT_TRUE(registry.isPrimaryHost("A", "H2"));
  EXPECT_FALSE(registry.isPrimaryHost("A", "H3"));
  EXPECT_EQ(registry.removeHost("A", "H2").newPrimary, "H3");
  EXPECT_EQ(hostsOf(registry, "A"), (std::vector<std::string>{"H3", "H4"}));
}

TEST(FeedRegistry, RemovingHostsKeepsOrderAndReportsPrimaryChanges) {
  FeedRegistry registry;
  for (const char* host : {"H1", "H2", "H3"})
    registry.addHost("A", "A", 1, 1, host);

  RemoveHostResult secondary = registry.removeHost("A", "H2");
  EXPECT_FALSE(secondary.feedRemoved);
  EXPECT_FALSE(secondary.primaryChanged);
  // newPrimary is empty when the primary did not change.
  EXPECT_EQ(secondary.newPrimary, "");
  EXPECT_EQ(hostsOf(registry, "A"), (std::vector<std::string>{"H1", "H3"}));

  // An unknown host leaves the feed as it is.
  RemoveHostResult unknown = registry.removeHost("A", "H9");
  EXPECT_FALSE(unknown.feedRemoved);
  EXPECT_FALSE(unknown.primaryChanged);

  RemoveHostResult primary = registry.removeHost("A", "H1");
  EXPECT_TRUE(primary.primaryChanged);
  EXPECT_EQ(primary.newPrimary, "H3");
  EXPECT_TRUE(registry.isPrimaryHost("A", "H3"));

  RemoveHostResult last = registry.removeHost("A", "H3");
  EXPECT_TRUE(last.feedRemoved);
  // Removing the last host counts as a primary change with no new primary.
  EXPECT_TRUE(last.primaryChanged);
  EXPECT_EQ(last.newPrimary, "");
  EXPECT_TRUE(registry.snapshotFeeds().empty());

  // Once the feed is gone, a second removal reports nothing.
  RemoveHostResult missing = registry.removeHost("A", "H3");
  EXPECT_FALSE(missing.feedRemoved);
  EXPECT_FALSE(missing.primaryChanged);
}

TEST(FeedRegistry, SnapshotsAreInByteOrderOfSymbols) {
  FeedRegistry registry;
  // The names differ in case and in their first byte, including one whose first byte is above
  // 0x7F.
  for (const char* symbol : {"esz5", "NQZ5", "\xC3\xA9Z5", "ESZ5", "ES"}) {
    registry.addHost(symbol, symbol, 1, 1, "H");
  }
  std::vector<std::string> order;
  for (const Feed& feed : registry.snapshotFeedList()) {
    order.push_back(feed.symbol);
    // The list form leaves out the hosts.
    EXPECT_TRUE(feed.hosts.empty());
  }
  // Plain byte comparison puts uppercase before lowercase, and bytes above 0x7F last.
  EXPECT_EQ(order, (std::vector<std::string>{"ES", "ESZ5", "NQZ5", "esz5", "\xC3\xA9Z5"}));
}

TEST(FeedRegistry, PrimaryCheckIsExact) {
  FeedRegistry registry;
  registry.addHost("A", "A", 1, 1, "SC:1:1");
  EXPECT_TRUE(registry.isPrimaryHost("A", "SC:1:1"));
  // Hosts are compared as whole strings, with no prefix match either way.
  EXPECT_FALSE(registry.isPrimaryHost("A", "SC:1:"));
  EXPECT_FALSE(registry.isPrimaryHost("A", "SC:1:10"));
  EXPECT_FALSE(registry.isPrimaryHost("B", "SC:1:1"));
}

TEST(FeedRegistry, TradesUpdateOnlyAnExistingFeed) {
  FeedRegistry registry;
  registry.addHost("A", "A", 0.25, 100, "H1");
  registry.recordTrade("A", 101.25, 101, 101.25);
  // A trade for an unknown symbol is dropped and creates no feed.
  registry.recordTrade("B", 5, 5, 5);
  const std::vector<Feed> feeds = registry.snapshotFeedList();
  ASSERT_EQ(feeds.size(), 1u);
  // Trades move the last price, bid and ask, but not the initial price.
  EXPECT_EQ(feeds[0].initialPrice, 100);
  EXPECT_EQ(feeds[0].lastPrice, 101.25);
  EXPECT_EQ(feeds[0].bid, 101);
  EXPECT_EQ(feeds[0].ask, 101.25);
}

// Run under ThreadSanitizer by the test command: every operation from several
// threads at once, with a consistent registry at the end.
TEST(FeedRegistry, OperationsFromManyThreadsAtOnce) {
  FeedRegistry registry;
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&registry, &go, t] {
      // The threads spin until go is set, so their operations overlap.
      while (!go)
        std::this_thread::yield();
      const std::string host = "SC:" + std::to_string(t) + ":1";
      for (int i = 0; i < 500; ++i) {
        const std::string symbol = "S" + std::to_string(i % 7);
        registry.addHost(symbol, symbol, 0.25, i, host);
        registry.recordTrade(symbol, i, i - 1, i + 1);
        registry.isPrimaryHost(symbol, host);
        registry.snapshotFeeds();
        registry.snapshotFeedList();
        // Hosts are removed on every third pass only, so some feeds remain at the end.
        if (i % 3 == 0)
          registry.removeHost(symbol, host);
      }
    });
  }
  go = true;
  for (std::thread& thread : threads)
    thread.join();
  for (const Feed& feed : registry.snapshotFeeds()) {
    EXPECT_FALSE(feed.hosts.empty());
    // Each remaining feed has at least one host and at most one per thread.
    EXPECT_LE(feed.hosts.size(), 4u);
  }
}

}  // namespace
}  // namespace tvx
