#include "ui/window_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "auth/callback_listener.h"
#include "auth/credential_store.h"
#include "auth/support/test_browser.h"
#include "base/clock.h"
#include "base/text.h"
#include "bridge/bridge.h"
#include "support/host_log.h"
#include "support/test_socket.h"
#include "ui/port_input.h"
#include "ui/window_sign_in.h"
#include "ui/window_snapshot.h"
#include "ui/window_view.h"

namespace tvx {
namespace {

class WindowCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first port is kept so the tests can check that a refused or failed command leaves the
    // bridge on it.
    firstPort = test::freeLoopbackPort();
    attachHost(firstPort);
    bridge = currentBridge();
    ASSERT_NE(bridge, nullptr);
    // Any later check of isRunning only means something if the server started here; lastError is
    // printed to say why it did not.
    ASSERT_TRUE(bridge->server.isRunning()) << bridge->lastError;
  }
  void TearDown() override {
    // Sockets a test opened to take a port are closed only after the bridge has detached.
    detachHost();
    for (SocketHandle socket : held)
      closeSocket(socket);
  }

  test::HostLog log;
  Bridge* bridge = nullptr;
  uint16_t firstPort = 0;
  // Listening sockets that keep a port taken for a test; TearDown closes each of them.
  std::vector<SocketHandle> held;
};

TEST_F(WindowCommands, RefusedPortsChangeNothing) {
  // Drain and clear first, so that lines logged by the attach in SetUp do not count against the
  // check at the end that the refused commands logged nothing.
  log.drain();
  log.lines.clear();
  // All of these are refused: 80 lies outside the accepted range, 65536 does not fit in 16 bits,
  // the empty and blank texts and "abc" hold no number, "-5051" is negative, and the last number
  // is too large for a 32-bit int.
  for (const char* text : {"80", "65536", "", "  ", "abc", "-5051", "99999999999"}) {
    SCOPED_TRACE(text);
    const ApplyOutcome outcome = applyPortCommand(text);
    EXPECT_EQ(outcome.note, kPortRangeNote);
    // False, unlike the failed bind in the third test, where the box goes back to the port in
    // effect.
    EXPECT_FALSE(outcome.showPortInEffect);
  }
  // A refused text touches nothing: same port, no error, server still up.
  EXPECT_EQ(bridge->port, firstPort);
  EXPECT_EQ(bridge->lastError, "");
  EXPECT_TRUE(bridge->server.isRunning());
  log.drain();
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(WindowCommands, AcceptedPortMovesTheServer) {
  const uint16_t port = test::freeLoopbackPort();
  // The text is accepted with a leading space and trailing letters, so for a port of 5052 the
  // command reads " 5052abc" as 5052.
  const ApplyOutcome outcome = applyPortCommand(" " + std::to_string(port) + "abc");
  EXPECT_EQ(outcome.note, portChangedNote(port));
  EXPECT_TRUE(outcome.showPortInEffect);
  EXPECT_EQ(bridge->port, port);
  EXPECT_TRUE(bridge->server.isRunning());
  EXPECT_EQ(bridge->lastError, "");
}

TEST_F(WindowCommands, APortThatCannotBeHadKeepsTheOldOneAndSaysWhy) {
  const uint16_t taken = test::freeLoopbackPort();
  // A socket listening on the chosen port makes it taken; it is kept in held so that TearDown
  // closes it.
  held.push_back(test::listenOnLoopback(taken, false));
  ASSERT_NE(held.back(), kInvalidSocket);
  const ApplyOutcome outcome = applyPortCommand(std::to_string(taken));
  EXPECT_EQ(outcome.note, formatString("port %u is already in use", static_cast<unsigned>(taken)));
  EXPECT_TRUE(outcome.showPortInEffect) << "the box goes back to the port in effect";
  // The failed move leaves the bridge on its first port with the server still running.
  EXPECT_EQ(bridge->port, firstPort);
  EXPECT_TRUE(bridge->server.isRunning());
  // Kept by the bridge, so the message line shows it once the note is gone.
  EXPECT_EQ(bridge->lastError, outcome.note);
}

using ::testing::Contains;

// Credentials are deleted before and after each test, so a sign-in saved or made by one test
// cannot carry over into the next.
class WindowAccountCommands : public ::testing::Test {
 protected:
  void SetUp() override { deleteCredentials(); }
  void TearDown() override {
    // Only detach if the test attached; some tests may end before attach is reached.
    if (currentBridge() != nullptr)
      detachHost();
    deleteCredentials();
  }

  // Attaches on a free port; credentials saved before this call are what the new bridge starts
  // with, as the sign-out test shows.
  Bridge& attach() {
    attachHost(test::freeLoopbackPort());
    return *currentBridge();
  }

  // Drains first, so the texts include everything logged up to now.
  std::vector<std::string> logTexts() {
    log.drain();
    return log.texts();
  }

  // With the default empty note the message line falls back to the rules for the current state.
  WindowView view(Bridge& bridge, const WindowNote& note = {}) {
    return composeWindowView(readWindowSnapshot(bridge), note);
  }

  test::HostLog log;
};

TEST_F(WindowAccountCommands, SignedInTheButtonSignsOut) {
  AuthTokens stored;
  stored.accessToken = "stored-access";
  stored.refreshToken = "stored-refresh";
  stored.email = "trader@example.com";
  // An hour ahead, so the stored sign-in is still valid and the bridge comes up SignedIn.
  stored.expiresUtc = nowSeconds() + 3600;
  ASSERT_TRUE(saveCredentials(stored));
  Bridge& bridge = attach();
  ASSERT_EQ(bridge.signIn.state(), AuthState::SignedIn);
  const WindowView before = view(bridge);
  EXPECT_EQ(before.account, "Account: trader@example.com");
  EXPECT_EQ(before.accountButton, "Sign Out");
  EXPECT_EQ(before.message.text, "Connected to the Tervanix app.");

  // A sign-out returns no note; its effect shows in the state, the log and the store.
  EXPECT_EQ(accountCommand(bridge).text, "");
  EXPECT_EQ(bridge.signIn.state(), AuthState::NotSignedIn);
  EXPECT_THAT(logTexts(), Contains("Tervanix Bridge: signed out"));
  AuthTokens left;
  std::string error;
  // loadCredentials fails once the sign-out has deleted what was stored.
  EXPECT_FALSE(loadCredentials(left, error)) << "the stored sign-in is gone";
  const WindowView after = view(bridge);
  EXPECT_EQ(after.account, "Account: Not signed in");
  EXPECT_EQ(after.accountButton, "Sign In");
}

TEST_F(WindowAccountCommands, SignedOutTheButtonBeginsASignInAndTheNextClickCancelsIt) {
  // Records each address the sign-in opens, so the test can wait for the open and then reply with
  // that address's state.
  test::TestBrowser browser;
  Bridge& bridge = attach();
  const WindowNote begun = accountCommand(bridge);
  EXPECT_EQ(begun.text, kOpeningBrowserNote);
  EXPECT_EQ(bridge.signIn.state(), AuthState::WaitingForBrowser);
  // Waiting for the open makes sure the worker has reached the browser before the view is read.
  ASSERT_TRUE(browser.waitForOpens(1));
  // Given the begun note, the line shows it; given no note, the line shows the waiting state's own
  // text.
  EXPECT_EQ(view(bridge, begun).message.text, kOpeningBrowserNote);
  const WindowView waiting = view(bridge);
  EXPECT_EQ(waiting.account, "Account: Waiting for browser sign in...");
  EXPECT_EQ(waiting.accountButton, "Cancel");
  EXPECT_EQ(waiting.message.text, "Waiting for browser sign in...");

  // A cancel is a command of its own: it leaves no note, and the line is
  // back to asking for a sign-in.
  const WindowNote cancelled = accountCommand(bridge);
  // The cancel's note is empty, so the view's line falls back to the signed-out prompt.
  EXPECT_EQ(cancelled.text, "");
  EXPECT_EQ(bridge.signIn.state(), AuthState::NotSignedIn);
  EXPECT_THAT(logTexts(), Contains("Tervanix Bridge: sign in cancelled"));
  const WindowView after = view(bridge, cancelled);
  EXPECT_EQ(after.accountButton, "Sign In");
  EXPECT_EQ(after.message.text, "Sign in to connect Sierra Chart to the Tervanix app.");
}

// The note of a begun sign-in lasts while the sign-in runs; once the study's
// calls have applied its end, the line says how it ended.
TEST_F(WindowAccountCommands, ABegunSignInsNoteGivesWayToHowItEnded) {
  test::TestBrowser browser;
  test::ScriptedServer tokenEndpoint;
  // One granted reply, used only by the last case, which is the only one that sends a code.
  tokenEndpoint.script({test::kTokensGranted});
  Bridge& bridge = attach();
  struct Case {
    const char* what;
    const char* browserQuery;  // null: the callback port is held, no browser opens
    const char* text;
    Colour colour;
  };
  // The order matters: the two failures leave the button at Sign In for the next case, and only
  // the last case signs in, since a click while signed in would sign out instead.
  const Case cases[] = {
      {"the callback port held", nullptr,
       "Port 31880 is in use (is the Tervanix desktop app signing in?). Close it and try again.",
       kRed},
      {"refused on the sign-in page", "error=access_denied&error_description=User%20cancelled",
       "User cancelled", kRed},
      {"signed in", "code=c", "Connected to the Tervanix app.", kGrey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Counted before the command, so the wait below is for this case's open and not one from an
    // earlier case.
    const size_t opens = browser.addresses().size();
    std::optional<test::PortHolder> callbackPort;
    if (c.browserQuery == nullptr) {
      // Holding the callback port makes the sign-in fail before any browser opens, which is why
      // this case sends no reply.
      callbackPort.emplace(kCallbackPort);
      ASSERT_TRUE(callbackPort->holding());
    }
    const WindowNote note = accountCommand(bridge);
    // Nothing has ended before a study call applies it.
    EXPECT_EQ(view(bridge, note).message.text, kOpeningBrowserNote);
    if (c.browserQuery != nullptr) {
      ASSERT_TRUE(browser.waitForOpens(opens + 1));
      // Replies with the state of the last address opened, which is this case's sign-in.
      test::browserReturns(browser, c.browserQuery);
    }
    // Gives up after 10 s of real time if the state never leaves WaitingForBrowser or Completing.
    ASSERT_TRUE(test::pumpUntilTheSignInEnds(bridge));
    const MessageLine line = view(bridge, note).message;
    EXPECT_EQ(line.text, c.text);
    // Red for the two failures, grey for the sign-in that succeeded.
    EXPECT_EQ(line.colour, c.colour);
  }
  // Left by the last case, which signed in.
  EXPECT_EQ(bridge.signIn.state(), AuthState::SignedIn);
}

}  // namespace
}  // namespace tvx
