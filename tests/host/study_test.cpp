/*
 * Tests the study's life on simulated charts: the defaults pass, attaching on the first call and
 * detaching on the last, the bridge window on load, two studies on one feed, symbol changes,
 * charts without bars, refusal of a short interface record, and log lines from other threads. Each
 * test makes its own StudyHost. Tests read chart state straight from the persistent slots by their
 * numbers, and read the bridge through currentBridge, which is null while no chart is attached.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "auth/credential_store.h"
#include "base/clock.h"
#include "bridge/bridge.h"
#include "support/study_host.h"
#include "support/test_socket.h"

namespace tvx {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

// Persistent storage keys of the chart state.
constexpr int32_t kLastSequence = 11, kAttached = 12, kRegistered = 13, kWindowShownOnLoad = 14,
                  kLastBid = 15, kLastAsk = 16, kHostIdText = 18, kMenuItemId = 19,
                  kRegisteredSymbol = 21;

// The default port is evaluated on each call, so each chart gets a fresh loopback port.
hostsim::ChartOptions chartFor(const std::string& symbol, int32_t port = test::freeLoopbackPort()) {
  hostsim::ChartOptions options;
  options.symbol = symbol;
  options.port = port;
  return options;
}

TEST(Study, DefaultsPassDeclaresTheStudyAndNothingElse) {
  test::StudyHost host;
  hostsim::Chart& chart = host.addChart(1, chartFor("ESZ5"));
  EXPECT_THAT(
      chart.describeDefaults(),
      ElementsAre(
          "study \"Tervanix Bridge\": Tervanix Bridge v2.0.0. Sends Time and Sales and best "
          "bid/ask updates from this chart to the Tervanix web app over a local WebSocket "
          "(ws://localhost:5050/). Sign in from the Tervanix Bridge window (right-click the chart "
          "> Tervanix Bridge...).",
          "input 0 \"WebSocket Port\" type 11 value 5050 limits 1024..65535",
          "input 1 \"Open Bridge Window On Load\" type 5 value 1 limits 0..0",
          "input 2 \"Trade Direction Mode\" type 22 value 0 limits 0..0 choices Sierra Bid/Ask "
          "flag;Price vs BBO"));
  const TvxStudyInterface& sc = chart.studyInterface();
  EXPECT_EQ(sc.updateOnEveryTick, 1);
  EXPECT_EQ(sc.autoLoop, 0);
  EXPECT_EQ(sc.minimumUpdateIntervalMs, 0);
  // The defaults pass neither starts a bridge nor writes to the log.
  EXPECT_EQ(currentBridge(), nullptr);
  EXPECT_TRUE(host.log.empty());
  EXPECT_TRUE(host.notes.empty());
}

TEST(Study, FirstCallAttachesAndLastCallDetaches) {
  test::StudyHost host;
  hostsim::Chart& chart = host.addChart(3, chartFor("ESZ5"), 7);
  chart.callUpdate();
  ASSERT_NE(currentBridge(), nullptr);
  EXPECT_EQ(chart.intSlot(kAttached), 1);
  EXPECT_EQ(chart.intSlot(kRegistered), 1);
  // The host id is built from the chart number and addChart's third argument.
  EXPECT_EQ(chart.textSlot(kHostIdText), "SC:3:7");
  EXPECT_EQ(chart.textSlot(kRegisteredSymbol), "ESZ5");
  EXPECT_GT(chart.intSlot(kMenuItemId), 0);
  EXPECT_EQ(chart.intSlot(kWindowShownOnLoad), 1);
  EXPECT_EQ(host.notes.at(0).text,
            "menu item " + std::to_string(chart.menuItemId()) + " added: Tervanix Bridge...");
  EXPECT_EQ(host.log.at(0).text, "Tervanix Bridge v2.0.0 loaded");
  // Menu item ids count across the process, which under Wine runs every case.
  const int32_t menuItem = chart.menuItemId();

  host.close(chart);
  EXPECT_EQ(currentBridge(), nullptr);
  EXPECT_EQ(chart.intSlot(kAttached), 0);
  EXPECT_EQ(chart.intSlot(kRegistered), 0);
  EXPECT_EQ(chart.intSlot(kMenuItemId), 0);
  EXPECT_EQ(chart.textSlot(kHostIdText), "SC:3:7");  // never cleared
  EXPECT_EQ(host.notes.back().text, "menu item " + std::to_string(menuItem) + " removed");
  const auto lines = host.logTexts();
  ASSERT_GE(lines.size(), 2u);
  // The server's "stopped" line may come between the two.
  EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.end() - 1),
              Contains("Tervanix Bridge: feed unregistered: ESZ5 (last host left)"));
  EXPECT_EQ(lines.back(), "Tervanix Bridge: shut down (last chart removed)");
}

TEST(Study, TheWindowOpensOnLoadUnlessSignedInWithTheInputSayingNo) {
  const struct {
    bool inputSaysOpen;
    bool signedIn;
    int requests;
  } cases[] = {{true, false, 1}, {false, false, 1}, {true, true, 1}, {false, true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.inputSaysOpen ? "open" : "no") + (c.signedIn ? ", signed in" : ""));
    if (c.signedIn) {
      AuthTokens valid;
      valid.accessToken = "access";
      valid.email = "trader@example.com";
      valid.expiresUtc = nowSeconds() + 3600;
      ASSERT_TRUE(saveCredentials(valid));
    }
    test::StudyHost host;
    hostsim::ChartOptions options = chartFor("ESZ5");
    options.openWindow = c.inputSaysOpen ? 1 : 0;
    hostsim::Chart& chart = host.addChart(1, options);
    chart.callUpdate();  // attaches, restoring the stored sign-in first
    // Deleted right after the attach, which has already restored it, so the next case starts
    // signed out.
    deleteCredentials();
    EXPECT_EQ(chart.windowRequests(), c.requests);
    chart.callUpdate();
    EXPECT_EQ(chart.windowRequests(), c.requests);  // only on load
    chart.chooseMenuItem();
    chart.callUpdate();
    EXPECT_EQ(chart.windowRequests(), c.requests + 1);  // the menu always opens it
  }
}

TEST(Study, TwoStudiesOnOneChartAreTwoHostsOfOneFeed) {
  test::StudyHost host;
  hostsim::Chart& first = host.addChart(2, chartFor("ESZ5"), 1);
  hostsim::Chart& second = host.addChart(2, chartFor("ESZ5"), 2);
  first.callUpdate();
  second.callUpdate();
  // The second chart's log lines reach the host at the next call of any chart, hence this extra
  // call.
  first.callUpdate();  // drains what the second call logged
  EXPECT_THAT(host.logTexts(),
              Contains("Tervanix Bridge: feed registered: ESZ5 (primary host: SC:2:1)"));
  EXPECT_THAT(host.logTexts(),
              Contains("Tervanix Bridge: host SC:2:2 joined feed: ESZ5 (secondary)"));
  EXPECT_TRUE(currentBridge()->feeds.isPrimaryHost("ESZ5", "SC:2:1"));
}

TEST(Study, SymbolChangeMovesTheHostInOneCallAndResetsCapture) {
  test::StudyHost host;
  hostsim::Chart& chart = host.addChart(1, chartFor("ESZ5"));
  chart.callUpdate();
  *chart.studyInterface().persistentInt64(&chart, kLastSequence) = 1234;
  *chart.studyInterface().persistentDouble(&chart, kLastBid) = 100.25;
  *chart.studyInterface().persistentDouble(&chart, kLastAsk) = 100.5;

  chart.setSymbol("NQZ5");
  chart.callUpdate();
  chart.callUpdate();  // drains the lines of the change
  const auto lines = host.logTexts();
  EXPECT_THAT(lines, Contains("Tervanix Bridge: feed unregistered: ESZ5 (last host left)"));
  EXPECT_THAT(lines, Contains("Tervanix Bridge: feed registered: NQZ5 (primary host: SC:1:1)"));
  EXPECT_EQ(chart.textSlot(kRegisteredSymbol), "NQZ5");
  EXPECT_EQ(chart.int64Slot(kLastSequence), 0);
  EXPECT_EQ(chart.doubleSlot(kLastBid), 0);
  EXPECT_EQ(chart.doubleSlot(kLastAsk), 0);
  const auto feeds = currentBridge()->feeds.snapshotFeeds();
  ASSERT_EQ(feeds.size(), 1u);
  EXPECT_EQ(feeds[0].symbol, "NQZ5");
}

TEST(Study, ChartWithoutBarsRegistersAtItsFirstBar) {
  test::StudyHost host;
  hostsim::ChartOptions options = chartFor("ESZ5");
  options.bars = 0;
  hostsim::Chart& chart = host.addChart(1, options);
  chart.callUpdate();
  chart.callUpdate();
  EXPECT_EQ(chart.intSlot(kRegistered), 0);
  EXPECT_TRUE(currentBridge()->feeds.snapshotFeeds().empty());

  chart.setBarPrices({4400.5f, 4450.75f, 4500.25f});  // oldest first
  chart.callUpdate();
  EXPECT_EQ(chart.intSlot(kRegistered), 1);
  const auto feeds = currentBridge()->feeds.snapshotFeeds();
  ASSERT_EQ(feeds.size(), 1u);
  EXPECT_EQ(feeds[0].initialPrice, 4500.25);  // the newest bar's
  // chartFor sets no tick size, so this is ChartOptions' default.
  EXPECT_EQ(feeds[0].tickSize, 0.25);
}

TEST(Study, LastCallOfAnInstanceThatNeverAttachedOnlyDrainsTheLog) {
  test::StudyHost host;
  hostsim::Chart& chart = host.addChart(1, chartFor("ESZ5"));
  // Queued before any chart has attached; the closing call only hands it to the host and adds no
  // menu note.
  postLog(kLogInfo, "pending line");
  host.close(chart);
  EXPECT_THAT(host.logTexts(), ElementsAre("pending line"));
  EXPECT_TRUE(host.notes.empty());
  EXPECT_EQ(currentBridge(), nullptr);
}

TEST(Study, CalledAgainAfterItsLastCallAttachesAfresh) {
  test::StudyHost host;
  hostsim::Chart& chart = host.addChart(1, chartFor("ESZ5"));
  chart.callUpdate();
  chart.callLast();
  chart.callUpdate();
  EXPECT_NE(currentBridge(), nullptr);
  EXPECT_EQ(chart.intSlot(kAttached), 1);
  // The shutdown line shows the first last call really detached before the new attach.
  EXPECT_THAT(host.logTexts(), Contains("Tervanix Bridge: shut down (last chart removed)"));
  chart.callLast();
}

TEST(Study, RefusesAnInterfaceRecordSmallerThanItsOwn) {
  test::StudyHost host;
  hostsim::Chart& chart = host.addChart(1, chartFor("ESZ5"));
  // Smaller than the study's own record size, so the call does nothing: no bridge and no log line.
  chart.studyInterface().structSize = 8;
  chart.callUpdate();
  EXPECT_EQ(currentBridge(), nullptr);
  EXPECT_TRUE(host.log.empty());
  // Restored so that later calls on this chart are not refused as well.
  chart.studyInterface().structSize = sizeof(TvxStudyInterface);
}

TEST(Study, LogLinesFromOtherThreadsReachTheHostAtTheNextCallOfAnyChart) {
  test::StudyHost host;
  hostsim::Chart& chart = host.addChart(1, chartFor("ESZ5"));
  chart.callUpdate();
  chart.callUpdate();
  // The two earlier calls have drained the attach lines, so only the worker's line can arrive
  // after the clear.
  host.log.clear();
  std::thread([] { postLog(kLogError, "from a worker"); }).join();
  chart.callUpdate();
  ASSERT_EQ(host.log.size(), 1u);
  EXPECT_EQ(host.log[0].text, "from a worker");
  EXPECT_TRUE(host.log[0].show);
}

}  // namespace
}  // namespace tvx
