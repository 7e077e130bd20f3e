#include "bridge/bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/host_log.h"

namespace tvx {
namespace {

using ::testing::Contains;
using ::testing::Not;

TEST(Bridge, SecondChartWithAnotherPortIsWarnedAndCounted) {
  test::HostLog log;
  attachHost(47050);
  attachHost(47060);
  Bridge* bridge = currentBridge();
  ASSERT_NE(bridge, nullptr);
  {
    std::lock_guard<std::mutex> hold(bridge->lock);
    EXPECT_EQ(bridge->chartCount, 2);
  }
  EXPECT_EQ(bridge->port, 47050);
  log.drain();
  EXPECT_EQ(log.lines.at(0).text, "Tervanix Bridge v2.0.0 loaded");
  EXPECT_THAT(log.texts(),
              Contains("Tervanix Bridge: port already fixed at 47050 by another chart; ignoring "
                       "this chart's port input (47060). Use the Tervanix Bridge window to change "
                       "it."));
  detachHost();
  detachHost();
}

TEST(Bridge, SamePortGivesNoWarning) {
  test::HostLog log;
  attachHost(47050);
  attachHost(47050);
  detachHost();
  detachHost();
  log.drain();
  for (const std::string& line : log.texts()) {
    EXPECT_EQ(line.find("port already fixed"), std::string::npos) << line;
  }
}

TEST(Bridge, OnlyTheLastDetachShutsDown) {
  test::HostLog log;
  attachHost(47050);
  attachHost(47050);
  Bridge* bridge = currentBridge();
  detachHost();
  EXPECT_EQ(currentBridge(), bridge);
  log.drain();
  EXPECT_THAT(log.texts(), Not(Contains("Tervanix Bridge: shut down (last chart removed)")));
  detachHost();
  EXPECT_EQ(currentBridge(), nullptr);
  log.drain();
  EXPECT_EQ(log.lines.back().text, "Tervanix Bridge: shut down (last chart removed)");
  EXPECT_FALSE(log.lines.back().show);
}

TEST(Bridge, FailedStartIsShownAndKeptForTheWindow) {
  test::HostLog log;
  attachHost(47050);
  Bridge* bridge = currentBridge();
  ASSERT_NE(bridge, nullptr);
  if (!bridge->server.isRunning()) {
    EXPECT_EQ(bridge->port, 47050);
    EXPECT_FALSE(bridge->lastError.empty());
    log.drain();
    ASSERT_GE(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[1].text, "Tervanix Bridge: " + bridge->lastError);
    EXPECT_TRUE(log.lines[1].show);
  }
  detachHost();
}

TEST(Bridge, OperationsWithoutABridgeDoNothing) {
  test::HostLog log;
  ASSERT_EQ(currentBridge(), nullptr);
  detachHost();
  pumpOnStudyCall();
  onModuleUnload();
  EXPECT_FALSE(canRelay());
  log.drain();
  EXPECT_TRUE(log.lines.empty());
}

TEST(Bridge, ANewBridgeStartsFromScratch) {
  attachHost(47050);
  currentBridge()->feeds.addHost("ESZ5", "ESZ5", 0.25, 100, "SC:1:1");
  detachHost();
  attachHost(47050);
  EXPECT_TRUE(currentBridge()->feeds.snapshotFeeds().empty());
  detachHost();
}

}  // namespace
}  // namespace tvx
