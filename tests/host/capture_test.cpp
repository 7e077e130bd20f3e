/*
 * Drives a simulated host chart that runs the study, appends Time and Sales records to it, and
 * checks the WebSocket text frames a raw client receives. SetUp stores an unexpired sign-in, and
 * the bridge restores it when a chart's first call attaches. startChart then seeds one record,
 * calls the study, connects the client and calls again, so only records appended afterwards count
 * as new. deliver appends records and makes one study call, and received collects frames until
 * none comes for 300 ms. Expected frames are built with makeTrade and makeDepth, so each check
 * compares serialized strings.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "auth/credential_store.h"
#include "base/clock.h"
#include "bridge/bridge.h"
#include "host/capture.h"
#include "host/study.h"
#include "json/messages.h"
#include "support/raw_client.h"
#include "support/study_host.h"
#include "support/test_socket.h"

namespace tvx {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Number of the persistent int64 slot holding the newest sequence the chart has taken; the chart
// state test reads lastSequence from slot 11.
constexpr int32_t kLastSequence = 11;

TvxTimeAndSalesRecord trade(uint32_t sequence, int16_t type, double price, double volume,
                            double bid, double ask) {
  // Value-initialised, so every field not set below is zero, including the sizes a quote would
  // carry.
  TvxTimeAndSalesRecord r{};
  r.sequence = sequence;
  r.type = type;
  r.price = price;
  r.volume = volume;
  r.bid = bid;
  r.ask = ask;
  return r;
}

TvxTimeAndSalesRecord quote(uint32_t sequence, double bid, double ask, double bidSize,
                            double askSize) {
  // Price and volume stay zero; only the quote fields and the bid/ask type are set.
  TvxTimeAndSalesRecord r{};
  r.sequence = sequence;
  r.type = TVX_TS_BID_ASK;
  r.bid = bid;
  r.ask = ask;
  r.bidSize = bidSize;
  r.askSize = askSize;
  return r;
}

// A record that is already there when capture starts; it is never relayed.
TvxTimeAndSalesRecord history(uint32_t sequence) {
  return trade(sequence, TVX_TS_TRADE_AT_ASK, 1, 1, 0, 0);
}

// Charts on a bridge whose account is signed in (a stored sign-in, restored
// when the bridge starts) and a client that sees every broadcast.
class Capture : public ::testing::Test {
 protected:
  // The stored sign-in must exist before the first study call, because that call attaches and
  // restores it; without it nothing would be relayed, as the signed-out test shows. Expiry is an
  // hour ahead so it stays valid for the whole test.
  void SetUp() override {
    port = test::freeLoopbackPort();
    AuthTokens tokens;
    tokens.accessToken = "access";
    tokens.email = "trader@example.com";
    tokens.expiresUtc = nowSeconds() + 3600;
    ASSERT_TRUE(saveCredentials(tokens));
  }
  // Credentials are deleted so a stored sign-in does not carry into the next test.
  void TearDown() override {
    host.closeAll();
    deleteCredentials();
  }

  hostsim::ChartOptions options(const std::string& symbol, float tick = 0.25f) {
    hostsim::ChartOptions chart;
    chart.symbol = symbol;
    chart.tickSize = tick;
    chart.port = port;
    // With the fixture signed in, an input of 0 means the bridge window is not requested on load.
    chart.openWindow = 0;
    return chart;
  }

  // Attaches the chart, connects the client and reads its greeting, then lets
  // the chart find its newest record (`history`) so that later ones are relayed.
  hostsim::Chart& startChart(const hostsim::ChartOptions& chartOptions, int chartNumber = 1) {
    hostsim::Chart& chart = host.addChart(chartNumber, chartOptions);
    chart.records().push_back(history(100));
    // The first call takes record 100 as the newest present one, so it is never relayed.
    chart.callUpdate();
    connectClient();
    chart.callUpdate();
    return chart;
  }

  void connectClient() {
    // Returns early when already connected, so a second chart started by the same test reuses the
    // one client.
    if (client)
      return;
    EXPECT_TRUE(canRelay());
    client = std::make_unique<test::RawClient>("127.0.0.1", port);
    EXPECT_TRUE(client->openWebSocket());
    // The greeting is read here so that received() later returns only what the records caused.
    test::ServerFrame greeting;
    EXPECT_TRUE(client->readFrame(greeting));
  }

  // Appends records and runs one study call.
  void deliver(hostsim::Chart& chart, const std::vector<TvxTimeAndSalesRecord>& records) {
    for (const auto& r : records)
      chart.records().push_back(r);
    chart.callUpdate();
  }

  // What the client received until the line went quiet.
  std::vector<std::string> received() {
    std::vector<std::string> texts;
    test::ServerFrame frame;
    // Each wait lasts up to 300 ms, so an empty result costs that long and means nothing arrived.
    while (client->readFrame(frame, 300))
      texts.push_back(frame.payload);
    return texts;
  }

  uint16_t port = 0;
  test::StudyHost host;
  std::unique_ptr<test::RawClient> client;
};

TEST_F(Capture, RecordsPresentWhenCaptureStartsAreNeverRelayed) {
  hostsim::Chart& chart = host.addChart(1, options("ESZ5"));
  deliver(chart, {history(5), history(6), history(7)});
  // The slot holds 7 even though nothing was relayed: the first call takes the newest record
  // present as its starting point.
  EXPECT_EQ(chart.int64Slot(kLastSequence), 7);
  connectClient();
  deliver(chart, {trade(8, TVX_TS_TRADE_AT_ASK, 6000.25, 2, 6000, 6000.25)});
  EXPECT_THAT(received(), ElementsAre(makeTrade("ESZ5", 6000.25, 2, 6000, 6000.25, 0)));
}

TEST_F(Capture, DirectionFromTheHostsFlag) {
  hostsim::Chart& chart = startChart(options("ESZ5"));
  deliver(chart, {
                     trade(101, TVX_TS_TRADE_AT_BID, 100.00, 1, 100.00, 100.25),
                     trade(102, TVX_TS_TRADE_AT_BID, 100.50, 1, 100.00, 100.25),
                     trade(103, TVX_TS_TRADE_AT_ASK, 99.50, 1, 100.00, 100.25),
                     trade(104, TVX_TS_TRADE_AT_ASK, 100.10, 1, 100.00, 100.25),
                     trade(105, TVX_TS_TRADE_AT_BID, 250.00, 1, 0, 100.25),
                 });
  // Here the host's flag gives 1 for at-bid and 0 for at-ask, unless the price lies outside the
  // quote. 102 at 100.50, above the 100.25 ask, gives 3, and 103 at 99.50, below the 100.00 bid,
  // gives 4. 104's 100.10 is rounded to the 0.25 tick (100.10 / 0.25 = 400.4, so 400 ticks =
  // 100.00) and keeps 0. With a zero bid, 105 keeps its flag's 1 even though it is far above the
  // ask.
  EXPECT_THAT(received(), ElementsAre(makeTrade("ESZ5", 100.00, 1, 100.00, 100.25, 1),
                                      makeTrade("ESZ5", 100.50, 1, 100.00, 100.25, 3),
                                      makeTrade("ESZ5", 99.50, 1, 100.00, 100.25, 4),
                                      makeTrade("ESZ5", 100.00, 1, 100.00, 100.25, 0),
                                      makeTrade("ESZ5", 250.00, 1, 0, 100.25, 1)));
}

TEST_F(Capture, DirectionFromPriceVersusQuote) {
  hostsim::ChartOptions chartOptions = options("ESZ5");
  // Mode 1 ignores the host's flag and compares the price with the quote.
  chartOptions.directionMode = 1;
  hostsim::Chart& chart = startChart(chartOptions);
  deliver(chart, {
                     trade(101, TVX_TS_TRADE_AT_BID, 100.50, 1, 100.00, 100.50),  // at the ask
                     trade(102, TVX_TS_TRADE_AT_BID, 100.25, 1, 100.00, 100.50),  // inside
                     trade(103, TVX_TS_TRADE_AT_ASK, 100.00, 1, 100.00, 100.50),  // at the bid
                     trade(104, TVX_TS_TRADE_AT_ASK, 100.25, 1, 100.00, 100.50),  // inside
                     trade(105, TVX_TS_TRADE_AT_BID, 100.75, 1, 100.00, 100.50),  // above
                     trade(106, TVX_TS_TRADE_AT_ASK, 99.75, 1, 100.00, 100.50),   // below
                 });
  // At the ask gives 0, at the bid 1, above 3, below 4. A trade inside the spread repeats the
  // previous direction: 102 follows 101 and gets 0, while 104 follows 103 and gets 1.
  EXPECT_THAT(received(), ElementsAre(makeTrade("ESZ5", 100.50, 1, 100.00, 100.50, 0),
                                      makeTrade("ESZ5", 100.25, 1, 100.00, 100.50, 0),
                                      makeTrade("ESZ5", 100.00, 1, 100.00, 100.50, 1),
                                      makeTrade("ESZ5", 100.25, 1, 100.00, 100.50, 1),
                                      makeTrade("ESZ5", 100.75, 1, 100.00, 100.50, 3),
                                      makeTrade("ESZ5", 99.75, 1, 100.00, 100.50, 4)));
}

TEST_F(Capture, PricesAreScaledByTheMultiplierAndRoundedToTheTick) {
  hostsim::Chart& chart = startChart(options("ESZ5"));
  chart.studyInterface().realTimePriceMultiplier = 0.01f;
  deliver(chart, {trade(101, TVX_TS_TRADE_AT_ASK, 600012.0, 3, 600000.0, 600025.0)});
  // The 0.01 multiplier gives 600012 → 6000.12, then rounding to the 0.25 tick gives 6000.0
  // (24000.48 ticks round to 24000). The bid becomes 6000.0 and the ask 6000.25. The multiplier is
  // a float, so the products are not exact until the tick rounding.
  EXPECT_THAT(received(), ElementsAre(makeTrade("ESZ5", 6000.0, 3, 6000.0, 6000.25, 0)));
}

TEST_F(Capture, TickSizeZeroLeavesPricesAloneAndComparesExactly) {
  hostsim::Chart& chart = startChart(options("XYZ", 0.0f));
  deliver(chart, {
                     trade(101, TVX_TS_TRADE_AT_BID, 100.123456, 1, 100.1, 100.2),
                     trade(102, TVX_TS_TRADE_AT_ASK, 100.2000001, 1, 100.1, 100.2),
                 });
  // With no tick, nothing is rounded and there is no tolerance, so 100.2000001 counts as above the
  // 100.2 ask and gets 3 despite its at-ask flag.
  EXPECT_THAT(received(), ElementsAre(makeTrade("XYZ", 100.123456, 1, 100.1, 100.2, 1),
                                      makeTrade("XYZ", 100.2000001, 1, 100.1, 100.2, 3)));
}

TEST_F(Capture, VolumeDecimalsScaleVolumesAndTruncateSizes) {
  hostsim::Chart& chart = startChart(options("ESZ5"));
  chart.studyInterface().volumeDecimals = 2;
  deliver(chart, {
                     trade(101, TVX_TS_TRADE_AT_ASK, 100.25, 150, 100, 100.25),
                     quote(102, 100, 100.25, 150, 199),
                 });
  // The float 0.01 widened to double (0.009999999776482582), so the expected volume is 150 times
  // that rather than exactly 1.5.
  const double factor = 0.01f;
  EXPECT_THAT(received(),
              ElementsAre(makeTrade("ESZ5", 100.25, factor * 150, 100, 100.25, 0),
                          makeDepth("ESZ5", 1, 100, 1), makeDepth("ESZ5", 4, 100.25, 1)));
}

TEST_F(Capture, QuotesSendBothSidesWithTheirChange) {
  hostsim::Chart& chart = startChart(options("ESZ5"));
  deliver(chart, {
                     quote(101, 100.00, 100.25, 10, 20),  // first quote: both sides rose from 0
                     quote(102, 100.00, 100.25, 11, 21),  // nothing moved: 30 and 31
                     quote(103, 99.75, 100.50, 5, 6),     // bid fell, ask rose
                     quote(104, 100.00, 100.25, 7, 8),    // bid rose, ask fell
                 });
  // Each side is compared with the last quote kept by the chart, starting from 0. Going by these
  // expectations, a rising bid gives 1, a falling bid 2, a falling ask 3, a rising ask 4, and an
  // unchanged bid or ask 30 or 31.
  EXPECT_THAT(received(),
              ElementsAre(makeDepth("ESZ5", 1, 100.00, 10), makeDepth("ESZ5", 4, 100.25, 20),
                          makeDepth("ESZ5", 30, 100.00, 11), makeDepth("ESZ5", 31, 100.25, 21),
                          makeDepth("ESZ5", 2, 99.75, 5), makeDepth("ESZ5", 4, 100.50, 6),
                          makeDepth("ESZ5", 1, 100.00, 7), makeDepth("ESZ5", 3, 100.25, 8)));
}

TEST_F(Capture, TradesUpdateTheFeedThatNewClientsAreGreetedWith) {
  hostsim::Chart& chart = startChart(options("ESZ5"));
  deliver(chart, {trade(101, TVX_TS_TRADE_AT_ASK, 6001.25, 4, 6001.0, 6001.25)});
  // The bridge's feed list keeps the last trade's price and quote, besides the frame sent to
  // clients.
  const std::vector<Feed> feeds = currentBridge()->feeds.snapshotFeedList();
  ASSERT_EQ(feeds.size(), 1u);
  EXPECT_EQ(feeds[0].lastPrice, 6001.25);
  EXPECT_EQ(feeds[0].bid, 6001.0);
  EXPECT_EQ(feeds[0].ask, 6001.25);
}

TEST_F(Capture, OlderAndRepeatedSequenceNumbersAreSkipped) {
  hostsim::Chart& chart = startChart(options("ESZ5"));
  deliver(chart, {trade(105, TVX_TS_TRADE_AT_ASK, 1, 1, 0, 0)});
  deliver(chart,
          {trade(103, TVX_TS_TRADE_AT_ASK, 2, 1, 0, 0), trade(105, TVX_TS_TRADE_AT_ASK, 3, 1, 0, 0),
           trade(106, TVX_TS_TRADE_AT_ASK, 4, 1, 0, 0)});
  chart.callUpdate();  // the same records again
  // 103 is older than the newest taken (105), and 105 repeats it, so only 106 follows. The
  // repeated call finds nothing newer. The prices 1 and 4 identify which records went.
  EXPECT_THAT(received(),
              ElementsAre(makeTrade("ESZ5", 1, 1, 0, 0, 0), makeTrade("ESZ5", 4, 1, 0, 0, 0)));
}

TEST_F(Capture, UnhandledTypesAreReportedOnceStraightToTheHost) {
  hostsim::Chart& chart = startChart(options("ESZ5"));
  TvxTimeAndSalesRecord odd = trade(101, 0, 1, 1, 0, 0);
  TvxTimeAndSalesRecord other = trade(102, 9, 1, 1, 0, 0);
  deliver(chart, {odd, other, trade(103, TVX_TS_TRADE_AT_ASK, 5, 1, 0, 0)});
  // Types 0 and 9 are both dropped, but only the first is logged; the chart keeps a flag once a
  // type has been reported, so 9 adds no line.
  EXPECT_THAT(received(), ElementsAre(makeTrade("ESZ5", 5, 1, 0, 0, 0)));
  int reported = 0;
  for (const std::string& line : host.logTexts()) {
    if (line.find("ignoring Time and Sales record type") != std::string::npos) {
      EXPECT_EQ(line, "Tervanix Bridge: ignoring Time and Sales record type 0");
      ++reported;
    }
  }
  EXPECT_EQ(reported, 1);
}

TEST_F(Capture, NothingIsCapturedWhileTheHostIsBusy) {
  hostsim::Chart& chart = startChart(options("ESZ5"));
  // Pointers to members let one loop set either an int32 flag or the int16 replay flag; the field
  // left null is skipped.
  const struct {
    int32_t TvxStudyInterface::*flag32;
    int16_t TvxStudyInterface::*flag16;
  } flags[] = {{&TvxStudyInterface::isFullRecalculation, nullptr},
               {&TvxStudyInterface::isDownloadingHistory, nullptr},
               {nullptr, &TvxStudyInterface::isReplayRunning}};
  uint32_t sequence = 101;
  for (const auto& f : flags) {
    TvxStudyInterface& sc = chart.studyInterface();
    if (f.flag32)
      sc.*f.flag32 = 1;
    if (f.flag16)
      sc.*f.flag16 = 1;
    deliver(chart, {trade(sequence++, TVX_TS_TRADE_AT_ASK, 1, 1, 0, 0)});
    EXPECT_THAT(received(), IsEmpty());
    if (f.flag32)
      sc.*f.flag32 = 0;
    if (f.flag16)
      sc.*f.flag16 = 0;
  }
  // Once the host is done, the records that came meanwhile are relayed.
  chart.callUpdate();
  // The busy calls did not advance the last sequence, so the three records delivered meanwhile
  // (101–103) all go out now.
  EXPECT_EQ(received().size(), 3u);
}

TEST_F(Capture, OnlyThePrimaryRelaysAndASecondaryTakesOverWithNewRecordsOnly) {
  hostsim::Chart& primary = startChart(options("ESZ5"));
  hostsim::Chart& secondary = host.addChart(2, options("ESZ5"));
  secondary.records().push_back(history(100));
  secondary.callUpdate();
  deliver(primary, {trade(101, TVX_TS_TRADE_AT_ASK, 1, 1, 0, 0)});
  // The secondary chart's copy of 101 is not sent; only the primary relays for the feed.
  deliver(secondary, {trade(101, TVX_TS_TRADE_AT_ASK, 1, 1, 0, 0)});
  EXPECT_THAT(received(), ElementsAre(makeTrade("ESZ5", 1, 1, 0, 0, 0)));

  host.close(primary);
  received();  // nothing for the primary change, but drain whatever came
  // When the secondary takes over, the records already present become its starting point, so 102
  // is skipped and 103 is sent.
  deliver(secondary, {trade(102, TVX_TS_TRADE_AT_ASK, 2, 1, 0, 0)});  // present at takeover
  deliver(secondary, {trade(103, TVX_TS_TRADE_AT_ASK, 3, 1, 0, 0)});
  EXPECT_THAT(received(), ElementsAre(makeTrade("ESZ5", 3, 1, 0, 0, 0)));
}

TEST_F(Capture, ASymbolChangeAnnouncesTheOldFeedGoneThenTheNewOne) {
  hostsim::Chart& chart = startChart(options("ESZ5"));
  // Drains anything the start left, so that only the symbol change's frames are compared.
  received();
  chart.setSymbol("NQZ5");
  chart.callUpdate();
  OutMessage gone;
  gone.type = "feedUnregistered";
  gone.symbol = "ESZ5";
  EXPECT_THAT(received(),
              ElementsAre(serializeMessage(gone), makeFeedRegistered("NQZ5", "NQZ5", 0.25, 100)));
}

TEST_F(Capture, TradesMadeWhileSignedOutAreNeverSent) {
  hostsim::Chart& chart = startChart(options("ESZ5"));
  deliver(chart, {trade(101, TVX_TS_TRADE_AT_ASK, 1, 1, 0, 0)});
  EXPECT_EQ(received().size(), 1u);

  AuthController& signIn = currentBridge()->signIn;
  signIn.signOut();
  deliver(chart, {trade(102, TVX_TS_TRADE_AT_ASK, 2, 1, 0, 0), quote(103, 1, 2, 1, 1)});
  // Signing out resets the chart's last sequence to 0. On sign-in the newest record present (104)
  // then becomes the start again, and so is not relayed.
  EXPECT_EQ(chart.int64Slot(kLastSequence), 0);

  // Signed in again (as a completed browser sign-in would post it).
  AuthResult result;
  result.kind = AuthResultKind::SignIn;
  result.ok = true;
  result.generation = 2;  // one sign-out since the bridge started
  result.tokens.accessToken = "again";
  result.tokens.expiresUtc = nowSeconds() + 3600;
  signIn.postResult(result);
  deliver(chart, {trade(104, TVX_TS_TRADE_AT_ASK, 4, 1, 0, 0)});  // present at sign-in
  ASSERT_TRUE(canRelay());
  deliver(chart, {trade(105, TVX_TS_TRADE_AT_ASK, 5, 1, 0, 0)});
  // The sign-in announces the feed again; the trades made meanwhile never come.
  EXPECT_THAT(received(), ElementsAre(makeFeedRegistered("ESZ5", "ESZ5", 0.25, 100),
                                      makeTrade("ESZ5", 5, 1, 0, 0, 0)));
}

// A call's messages are handed to the server together, as one chunk every
// client's queue shares, when the call ends: halfway through it (the host's log call for an ignored
// record type) nothing has left yet.
TEST_F(Capture, AStudyCallsMessagesLeaveTogetherWhenTheCallEnds) {
  int quietChecks = 0;
  bool quietHalfway = false;
  // Built directly, not through host.addChart, so that its log callback can check the socket while
  // the study call is still running.
  hostsim::Chart chart(
      1, options("ESZ5"), [](TvxStudyInterface* sc) { runStudy(*sc); },
      [&](const std::string& text, bool) {
        if (text.find("ignoring Time and Sales record type") != std::string::npos) {
          ++quietChecks;
          // True when the client gets nothing for 200 ms at the moment the ignored type is logged,
          // mid-call.
          quietHalfway = client->quietFor(200);
        }
      },
      [](const std::string&) {});
  // The defaults pass runs first, as it does for charts made by host.addChart.
  chart.callDefaults();
  chart.records().push_back(history(100));
  chart.callUpdate();
  connectClient();
  chart.callUpdate();
  deliver(chart, {
                     trade(101, TVX_TS_TRADE_AT_ASK, 100.25, 1, 100, 100.25),
                     quote(102, 100, 100.25, 3, 4),
                     trade(103, 99, 100.25, 1, 100, 100.25),  // a type the bridge ignores
                     trade(104, TVX_TS_TRADE_AT_BID, 100, 2, 100, 100.25),
                 });
  // Only type 99 is unhandled, so the log callback runs once.
  EXPECT_EQ(quietChecks, 1);
  EXPECT_TRUE(quietHalfway);
  EXPECT_THAT(received(), ElementsAre(makeTrade("ESZ5", 100.25, 1, 100, 100.25, 0),
                                      makeDepth("ESZ5", 1, 100, 3), makeDepth("ESZ5", 4, 100.25, 4),
                                      makeTrade("ESZ5", 100, 2, 100, 100.25, 1)));
  // This chart is local to the test, so its last call is made here.
  chart.callLast();
}

}  // namespace
}  // namespace tvx
