#include "bridge/feed_hosts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "bridge/bridge.h"
#include "support/host_log.h"
#include "support/test_socket.h"

namespace tvx {
namespace {

using ::testing::ElementsAre;

class FeedHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    attachHost(test::freeLoopbackPort());
    log.drain();
    log.lines.clear();
  }
  void TearDown() override { detachHost(); }

  test::HostLog log;
};

TEST_F(FeedHosts, JoiningAndLeavingLogsEachChange) {
  EXPECT_TRUE(registerHost("A", 0.25, 100, "H1").created);
  EXPECT_FALSE(registerHost("A", 0.5, 90, "H2").isPrimary);
  EXPECT_TRUE(registerHost("A", 0.25, 100, "H1").isPrimary);
  registerHost("A", 0.25, 100, "H3");
  EXPECT_FALSE(unregisterHost("A", "H2").primaryChanged);
  EXPECT_EQ(unregisterHost("A", "H1").newPrimary, "H3");
  EXPECT_TRUE(unregisterHost("A", "H3").feedRemoved);
  log.drain();
  EXPECT_THAT(log.texts(), ElementsAre("Tervanix Bridge: feed registered: A (primary host: H1)",
                                       "Tervanix Bridge: host H2 joined feed: A (secondary)",
                                       "Tervanix Bridge: host H1 joined feed: A (primary)",
                                       "Tervanix Bridge: host H3 joined feed: A (secondary)",
                                       "Tervanix Bridge: host H2 left feed: A (other hosts remain)",
                                       "Tervanix Bridge: primary changed for A: new primary is H3",
                                       "Tervanix Bridge: feed unregistered: A (last host left)"));
}

TEST_F(FeedHosts, LeavingAFeedThatDoesNotExistSaysOtherHostsRemain) {
  const RemoveHostResult result = unregisterHost("ZZ", "H1");
  EXPECT_FALSE(result.feedRemoved);
  log.drain();
  EXPECT_THAT(log.texts(),
              ElementsAre("Tervanix Bridge: host H1 left feed: ZZ (other hosts remain)"));
}

TEST(FeedHostsWithoutBridge, DoNothingAndReturnEmptyResults) {
  test::HostLog log;
  const AddHostResult added = registerHost("A", 0.25, 100, "H1");
  EXPECT_FALSE(added.created);
  EXPECT_FALSE(added.isPrimary);
  const RemoveHostResult removed = unregisterHost("A", "H1");
  EXPECT_FALSE(removed.feedRemoved);
  log.drain();
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(FeedHosts, RegisterAndUnregisterFromSeveralThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      const std::string host = "SC:" + std::to_string(t) + ":1";
      for (int i = 0; i < 200; ++i) {
        const std::string symbol = "S" + std::to_string(i % 5);
        registerHost(symbol, 0.25, i, host);
        currentBridge()->feeds.isPrimaryHost(symbol, host);
        currentBridge()->feeds.recordTrade(symbol, i, i, i);
        unregisterHost(symbol, host);
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_TRUE(currentBridge()->feeds.snapshotFeeds().empty());
}

}  // namespace
}  // namespace tvx
