/*
 * Tests readWindowSnapshot against a bridge that real chart calls or attachHost set up, and
 * composeWindowView over what it reads. The first test registers feeds from three charts and
 * connects one app client. The second takes the server's port before attach, so the start fails.
 * The third stores a sign-in and moves a test clock past its expiry between reads. Each test
 * builds its bridge on a fresh free port. The third test deletes credentials after each of its
 * cases.
 */
#include "ui/window_snapshot.h"

#include <gtest/gtest.h>

#include "auth/credential_store.h"
#include "bridge/bridge.h"
#include "support/host_log.h"
#include "support/raw_client.h"
#include "support/study_host.h"
#include "support/test_clock.h"
#include "support/test_socket.h"
#include "ui/window_view.h"

namespace tvx {
namespace {

// Every chart carries the same price, so each symbol item can be checked as one fixed text with
// 5890.25 in it.
hostsim::ChartOptions chartFor(const std::string& symbol, uint16_t port) {
  hostsim::ChartOptions options;
  options.symbol = symbol;
  options.port = port;
  options.price = 5890.25f;
  return options;
}

TEST(WindowSnapshot, ReadsWhatTheChartsRegistered) {
  const uint16_t port = test::freeLoopbackPort();
  test::StudyHost host;
  hostsim::Chart& first = host.addChart(3, chartFor("ESZ5", port), 1);
  // Two charts on ESZ5 make one feed whose hosts read back as "SC:3:1" and "SC:7:2".
  hostsim::Chart& second = host.addChart(7, chartFor("ESZ5", port), 2);
  hostsim::Chart& other = host.addChart(4, chartFor("NQZ5", port), 1);
  // NQZ5 is updated first, yet ESZ5 comes first in feeds, so the order of feeds does not follow
  // the order of first updates.
  other.callUpdate();
  first.callUpdate();
  second.callUpdate();
  Bridge* bridge = currentBridge();
  ASSERT_NE(bridge, nullptr);

  test::RawClient app("127.0.0.1", port);
  ASSERT_TRUE(app.openWebSocket());
  // Waits for the server's count to reach one rather than reading it right after the handshake.
  ASSERT_TRUE(test::waitUntil([&] { return bridge->server.openClientCount() == 1; }));

  const WindowSnapshot snapshot = readWindowSnapshot(*bridge);
  EXPECT_EQ(snapshot.authState, AuthState::NotSignedIn);
  EXPECT_EQ(snapshot.email, "");
  EXPECT_TRUE(snapshot.serverRunning);
  EXPECT_EQ(snapshot.openClients, 1);
  EXPECT_EQ(snapshot.lastError, "");
  ASSERT_EQ(snapshot.feeds.size(), 2u);
  EXPECT_EQ(snapshot.feeds[0].hosts, (std::vector<std::string>{"SC:3:1", "SC:7:2"}));

  const WindowView view = composeWindowView(snapshot, {});
  EXPECT_EQ(view.server, "Server: Running");
  EXPECT_EQ(view.app, "App: Connected (1)");
  EXPECT_EQ(view.symbolsLabel, "Symbols (2):");
  // Tab-separated symbol, last price and the charts, with the first host marked as primary.
  EXPECT_EQ(view.symbolItems, (std::vector<std::string>{"ESZ5\t5890.25\tchart 3 (primary), chart 7",
                                                        "NQZ5\t5890.25\tchart 4"}));

  // Closing chart 3 leaves chart 7 as ESZ5's only chart, listed without the primary mark.
  host.close(first);
  const WindowView after = composeWindowView(readWindowSnapshot(*bridge), {});
  EXPECT_EQ(after.symbolItems,
            (std::vector<std::string>{"ESZ5\t5890.25\tchart 7", "NQZ5\t5890.25\tchart 4"}));
}

TEST(WindowSnapshot, AFailedStartShowsAsAStoppedServerAndItsError) {
  const uint16_t port = test::freeLoopbackPort();
  // Taking the port before attach makes the server's start fail.
  const SocketHandle other = test::listenOnLoopback(port, false);
  ASSERT_NE(other, kInvalidSocket);
  attachHost(port);
  Bridge* bridge = currentBridge();
  ASSERT_NE(bridge, nullptr);
  const WindowSnapshot snapshot = readWindowSnapshot(*bridge);
  EXPECT_FALSE(snapshot.serverRunning);
  EXPECT_FALSE(snapshot.lastError.empty());
  EXPECT_EQ(snapshot.lastError, bridge->lastError);
  const WindowView view = composeWindowView(snapshot, {});
  EXPECT_EQ(view.server, "Server: Stopped");
  // With no note and no sign-in, the bridge's error fills the message line in red.
  EXPECT_EQ(view.message.text, bridge->lastError);
  EXPECT_EQ(view.message.colour, kRed);
  // Detaches before the port is freed, so the bridge never gets the port.
  detachHost();
  closeSocket(other);
}

// A sign-in whose access token ran out unrenewed (no study call since, or a
// refresh that hangs) never shows as signed in: the window reads it as what
// it is now, and the log tells it once.
TEST(WindowSnapshot, AnExpiredSignInDoesNotShowAsSignedIn) {
  constexpr int64_t kNow = 1700000000;
  const struct {
    const char* refreshToken;
    AuthState state;
    const char* account;
    const char* message;
    const char* button;
    const char* log;
  } cases[] = {
      {"r", AuthState::Refreshing, "Account: Refreshing sign in...", "Refreshing sign in...",
       "Sign In",
       "Tervanix Bridge: sign in expired before it was renewed, refreshing for tr***@example.com"},
      {"", AuthState::NotSignedIn, "Account: Not signed in",
       "Sign in expired. Please sign in again.", "Sign In",
       "Tervanix Bridge: sign in expired. Please sign in again."},
  };
  for (const auto& c : cases) {
    // Milliseconds; the clock starts exactly one hour before the stored expiry.
    test::TestClock clock(kNow * 1000);
    test::HostLog log;
    AuthTokens stored;
    stored.accessToken = "access";
    stored.refreshToken = c.refreshToken;
    stored.email = "trader@example.com";
    stored.expiresUtc = kNow + 3600;
    ASSERT_TRUE(saveCredentials(stored));
    attachHost(test::freeLoopbackPort());
    Bridge* bridge = currentBridge();
    ASSERT_NE(bridge, nullptr);
    // Before the clock moves, the sign-in is still valid and the account line shows the address.
    EXPECT_EQ(composeWindowView(readWindowSnapshot(*bridge), {}).account,
              "Account: trader@example.com");

    // Now equals expiresUtc (kNow + 3600), and that alone is enough for the sign-in to read as
    // expired.
    clock.advanceMillis(3600 * 1000);  // no study call since
    // Clears whatever attach logged, so only the lines from the reads below are counted.
    log.drain();
    log.lines.clear();
    WindowView view = composeWindowView(readWindowSnapshot(*bridge), {});
    // With a refresh token the state becomes Refreshing; with an empty one it drops to
    // NotSignedIn.
    EXPECT_EQ(readWindowSnapshot(*bridge).authState, c.state);
    EXPECT_EQ(view.account, c.account);
    EXPECT_EQ(view.message.text, c.message);
    EXPECT_EQ(view.accountButton, c.button);
    // A third read, so that the single line expected below shows the expiry is logged once and not
    // on every read.
    readWindowSnapshot(*bridge);
    log.drain();
    EXPECT_EQ(log.texts(), std::vector<std::string>{c.log});
    detachHost();
    // Cleared so the next case saves its own tokens.
    deleteCredentials();
  }
}

}  // namespace
}  // namespace tvx
