#include "ui/window_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/credential_store.h"
#include "auth/support/test_browser.h"
#include "base/clock.h"
#include "base/text.h"
#include "bridge/bridge.h"
#include "support/host_log.h"
#include "support/test_socket.h"
#include "ui/port_input.h"
#include "ui/window_snapshot.h"
#include "ui/window_view.h"

namespace tvx {
namespace {

class WindowCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    firstPort = test::freeLoopbackPort();
    attachHost(firstPort);
    bridge = currentBridge();
    ASSERT_NE(bridge, nullptr);
    ASSERT_TRUE(bridge->server.isRunning()) << bridge->lastError;
  }
  void TearDown() override {
    detachHost();
    for (SocketHandle socket : held)
      closeSocket(socket);
  }

  test::HostLog log;
  Bridge* bridge = nullptr;
  uint16_t firstPort = 0;
  std::vector<SocketHandle> held;
};

TEST_F(WindowCommands, RefusedPortsChangeNothing) {
  log.drain();
  log.lines.clear();
  for (const char* text : {"80", "65536", "", "  ", "abc", "-5051", "99999999999"}) {
    SCOPED_TRACE(text);
    const ApplyOutcome outcome = applyPortCommand(text);
    EXPECT_EQ(outcome.note, kPortRangeNote);
    EXPECT_FALSE(outcome.showPortInEffect);
  }
  EXPECT_EQ(bridge->port, firstPort);
  EXPECT_EQ(bridge->lastError, "");
  EXPECT_TRUE(bridge->server.isRunning());
  log.drain();
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(WindowCommands, AcceptedPortMovesTheServer) {
  const uint16_t port = test::freeLoopbackPort();
  const ApplyOutcome outcome = applyPortCommand(" " + std::to_string(port) + "abc");
  EXPECT_EQ(outcome.note, portChangedNote(port));
  EXPECT_TRUE(outcome.showPortInEffect);
  EXPECT_EQ(bridge->port, port);
  EXPECT_TRUE(bridge->server.isRunning());
  EXPECT_EQ(bridge->lastError, "");
}

TEST_F(WindowCommands, APortThatCannotBeHadKeepsTheOldOneAndSaysWhy) {
  const uint16_t taken = test::freeLoopbackPort();
  held.push_back(test::listenOnLoopback(taken, false));
  ASSERT_NE(held.back(), kInvalidSocket);
  const ApplyOutcome outcome = applyPortCommand(std::to_string(taken));
  EXPECT_EQ(outcome.note, formatString("port %u is already in use", static_cast<unsigned>(taken)));
  EXPECT_TRUE(outcome.showPortInEffect) << "the box goes back to the port in effect";
  EXPECT_EQ(bridge->port, firstPort);
  EXPECT_TRUE(bridge->server.isRunning());
  // Kept by the bridge, so the message line shows it once the note is gone.
  EXPECT_EQ(bridge->lastError, outcome.note);
}

using ::testing::Contains;

class WindowAccountCommands : public ::testing::Test {
 protected:
  void SetUp() override { deleteCredentials(); }
  void TearDown() override {
    if (currentBridge() != nullptr)
      detachHost();
    deleteCredentials();
  }

  Bridge& attach() {
    attachHost(test::freeLoopbackPort());
    return *currentBridge();
  }

  std::vector<std::string> logTexts() {
    log.drain();
    return log.texts();
  }

  WindowView view(Bridge& bridge) { return composeWindowView(readWindowSnapshot(bridge), ""); }

  test::HostLog log;
};

TEST_F(WindowAccountCommands, SignedInTheButtonSignsOut) {
  AuthTokens stored;
  stored.accessToken = "stored-access";
  stored.refreshToken = "stored-refresh";
  stored.email = "trader@example.com";
  stored.expiresUtc = nowSeconds() + 3600;
  ASSERT_TRUE(saveCredentials(stored));
  Bridge& bridge = attach();
  ASSERT_EQ(bridge.signIn.state(), AuthState::SignedIn);
  const WindowView before = view(bridge);
  EXPECT_EQ(before.account, "Account: trader@example.com");
  EXPECT_EQ(before.accountButton, "Sign Out");
  EXPECT_EQ(before.message.text, "Connected to the Tervanix app.");

  EXPECT_EQ(accountCommand(bridge), "");
  EXPECT_EQ(bridge.signIn.state(), AuthState::NotSignedIn);
  EXPECT_THAT(logTexts(), Contains("Tervanix Bridge: signed out"));
  AuthTokens left;
  std::string error;
  EXPECT_FALSE(loadCredentials(left, error)) << "the stored sign-in is gone";
  const WindowView after = view(bridge);
  EXPECT_EQ(after.account, "Account: Not signed in");
  EXPECT_EQ(after.accountButton, "Sign In");
}

TEST_F(WindowAccountCommands, SignedOutTheButtonBeginsASignInAndTheNextClickCancelsIt) {
  test::TestBrowser browser;
  Bridge& bridge = attach();
  EXPECT_EQ(accountCommand(bridge), "Opening your web browser to sign in...");
  EXPECT_EQ(bridge.signIn.state(), AuthState::WaitingForBrowser);
  ASSERT_TRUE(browser.waitForOpens(1));
  const WindowView waiting = view(bridge);
  EXPECT_EQ(waiting.account, "Account: Waiting for browser sign in...");
  EXPECT_EQ(waiting.accountButton, "Cancel");
  EXPECT_EQ(waiting.message.text, "Waiting for browser sign in...");

  EXPECT_EQ(accountCommand(bridge), "");
  EXPECT_EQ(bridge.signIn.state(), AuthState::NotSignedIn);
  EXPECT_THAT(logTexts(), Contains("Tervanix Bridge: sign in cancelled"));
  EXPECT_EQ(view(bridge).accountButton, "Sign In");
}

}  // namespace
}  // namespace tvx
