/*
 * Tests the bridge-level registerHost and unregisterHost, which update the current bridge's feed
 * registry and log each change. They also tell connected clients of feeds coming and going, but
 * only while a sign-in allows relaying. pumpOnStudyCall sends a pending announcement of the
 * current feeds, plus withdrawals of feeds that clients heard of and that went while no sign-in
 * allowed relaying. Without a bridge both calls return empty results and log nothing.
 */
#include "bridge/feed_hosts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "auth/credential_store.h"
#include "base/clock.h"
#include "bridge/bridge.h"
#include "json/messages.h"
#include "support/host_log.h"
#include "support/raw_client.h"
#include "support/test_socket.h"

namespace tvx {
namespace {

using ::testing::ElementsAre;

class FeedHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    deleteCredentials();  // another test's stored sign-in would relay
    port = test::freeLoopbackPort();
    attachHost(port);
    // The lines logged by the attach are dropped so that each test sees only its own.
    log.drain();
    log.lines.clear();
  }
  void TearDown() override {
    detachHost();
    deleteCredentials();
  }

  // A sign-in as the bridge restores it at start; the next study call announces.
  static void signIn() {
    AuthTokens valid;
    valid.accessToken = "access";
    valid.email = "trader@example.com";
    valid.expiresUtc = nowSeconds() + 3600;
    ASSERT_TRUE(saveCredentials(valid));
    // restoreSignIn reads back the credentials just saved, which raises the announcement for the
    // next pumpOnStudyCall.
    currentBridge()->signIn.restoreSignIn();
    ASSERT_TRUE(canRelay());
  }

  // The next `count` texts a client receives.
  static std::vector<std::string> texts(test::RawClient& client, size_t count) {
    std::vector<std::string> received;
    test::ServerFrame frame;
    // The loop stops early if a read fails, so fewer than `count` texts come back and the caller's
    // size or element check fails.
    while (received.size() < count && client.readFrame(frame))
      received.push_back(frame.payload);
    return received;
  }

  uint16_t port = 0;
  test::HostLog log;
};

std::string registered(const std::string& symbol) {
  // The tick size 0.25 and price 100 match the values the tests register with.
  return makeFeedRegistered(symbol, symbol, 0.25, 100);
}

std::string unregistered(const std::string& symbol) {
  return "{\"type\":\"feedUnregistered\",\"symbol\":\"" + symbol +
         "\",\"name\":null,\"tickSize\":0.0,\"initialPrice\":0.0,\"price\":0.0,\"volume\":0.0,"
         "\"bid\":0.0,\"ask\":0.0,\"direction\":0,\"eventType\":0,\"feeds\":null}";
}

TEST_F(FeedHosts, JoiningAndLeavingLogsEachChange) {
  EXPECT_TRUE(registerHost("A", 0.25, 100, "H1").created);
  // A second host joins with other values and is not primary.
  EXPECT_FALSE(registerHost("A", 0.5, 90, "H2").isPrimary);
  // The primary registering again stays primary and is logged as joining again.
  EXPECT_TRUE(registerHost("A", 0.25, 100, "H1").isPrimary);
  registerHost("A", 0.25, 100, "H3");
  EXPECT_FALSE(unregisterHost("A", "H2").primaryChanged);
  // H2 has already left, so H3 follows H1 as primary.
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
  // An unknown feed is logged as if other hosts remained.
  const RemoveHostResult result = unregisterHost("ZZ", "H1");
  EXPECT_FALSE(result.feedRemoved);
  log.drain();
  EXPECT_THAT(log.texts(),
              ElementsAre("Tervanix Bridge: host H1 left feed: ZZ (other hosts remain)"));
}

// A client connected while nobody is signed in learns nothing of the feeds,
// neither as they come nor as they go; once signed in it hears of both.
TEST_F(FeedHosts, ClientsHearOfFeedsComingAndGoingOnlyWhileRelaying) {
  test::RawClient client("127.0.0.1", port);
  ASSERT_TRUE(client.openWebSocket());
  ASSERT_EQ(texts(client, 1).size(), 1u);  // the greeting
  ASSERT_FALSE(canRelay());
  registerHost("A", 0.25, 100, "H1");
  registerHost("B", 0.25, 100, "H2");
  // All three changes happen while nothing is relayed, so the client hears nothing.
  unregisterHost("A", "H1");
  EXPECT_TRUE(client.quietFor(300));

  signIn();
  pumpOnStudyCall();
  // Only B still exists. A came and went unheard, so it is not withdrawn.
  EXPECT_THAT(texts(client, 1), ElementsAre(registered("B")));
  registerHost("C", 0.25, 100, "H3");
  unregisterHost("B", "H2");
  // Once relaying, each change reaches the client as it happens.
  EXPECT_THAT(texts(client, 2), ElementsAre(registered("C"), unregistered("B")));
  EXPECT_TRUE(client.quietFor(300));
}

// A client that held feeds when the sign-in ended is told, at the next
// sign-in, of those that went away meanwhile: it would show them for ever.
TEST_F(FeedHosts, TheNextSignInWithdrawsFeedsRemovedWhileSignedOut) {
  signIn();
  pumpOnStudyCall();
  test::RawClient client("127.0.0.1", port);
  ASSERT_TRUE(client.openWebSocket());
  ASSERT_EQ(texts(client, 1).size(), 1u);  // the greeting
  for (const char* symbol : {"A", "B", "C"})
    registerHost(symbol, 0.25, 100, "H1");
  ASSERT_EQ(texts(client, 3).size(), 3u);

  // Ending the sign-in stops relaying, so the changes that follow go untold.
  currentBridge()->signIn.signOut();
  unregisterHost("B", "H1");
  unregisterHost("C", "H1");
  registerHost("C", 0.25, 100, "H1");  // back before the sign-in: registered, not withdrawn
  EXPECT_TRUE(client.quietFor(300));

  signIn();
  pumpOnStudyCall();
  // The withdrawal of B comes before the current feeds, A and C.
  EXPECT_THAT(texts(client, 3), ElementsAre(unregistered("B"), registered("A"), registered("C")));
  EXPECT_TRUE(client.quietFor(300));

  // Told once: the next announcement no longer names it.
  signIn();
  pumpOnStudyCall();
  // The second announcement lists only the current feeds.
  EXPECT_THAT(texts(client, 2), ElementsAre(registered("A"), registered("C")));
  EXPECT_TRUE(client.quietFor(300));
}

TEST(FeedHostsWithoutBridge, DoNothingAndReturnEmptyResults) {
  test::HostLog log;
  const AddHostResult added = registerHost("A", 0.25, 100, "H1");
  // Without a bridge, both results keep their false defaults.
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
      // Each thread uses its own host, so its unregister undoes its own register.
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
  // Every thread removed what it added, so no feed is left.
  EXPECT_TRUE(currentBridge()->feeds.snapshotFeeds().empty());
}

}  // namespace
}  // namespace tvx
