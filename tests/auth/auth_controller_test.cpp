#include "auth/auth_controller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "auth/callback_listener.h"
#include "auth/callback_request.h"
#include "auth/credential_store.h"
#include "auth/identity_provider.h"
#include "auth/support/raw_http.h"
#include "auth/support/scripted_server.h"
#include "auth/support/test_browser.h"
#include "auth/token_client.h"
#include "base/encoding.h"
#include "base/files.h"
#include "base/text.h"
#include "base/worker_thread.h"
#include "support/host_log.h"
#include "support/test_clock.h"

namespace tvx {
namespace {

constexpr int64_t kNow = 1700000000;
const std::string kNoAnswer = "HTTPS request to " + std::string(kLoginHost) + " failed (12029)";

std::string idTokenFor(const std::string& email) {
  const std::string payload = "{\"sub\":\"1\",\"email\":\"" + email + "\"}";
  return "eyJhbGciOiJub25lIn0." + base64Encode(payload.data(), payload.size(), true) + ".sig";
}

test::ScriptedServer::Reply tokens(const std::string& access, const std::string& refresh = "") {
  std::string body = "{\"access_token\":\"" + access + "\",\"id_token\":\"" +
                     idTokenFor("trader@example.com") + "\",\"expires_in\":3600";
  if (!refresh.empty())
    body += ",\"refresh_token\":\"" + refresh + "\"";
  return {true, 200, body + "}"};
}

const test::ScriptedServer::Reply kUnreachable{false, 0, ""};
const test::ScriptedServer::Reply kRejected{
    true, 400, "{\"error\":\"invalid_grant\",\"error_description\":\"grant request is invalid\"}"};

// What came before a new sign-in: nothing, a valid sign-in, or one that was
// signed out (whose tokens must not come back when the new one ends).
enum class Before { Nothing, SignedIn, SignedOut };
const char* const kBeforeNames[] = {"nothing before", "signed in before", "signed out before"};

class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { deleteCredentials(); }
  void TearDown() override {
    controller_.reset();
    setRandomTokenSourceForTesting(nullptr);
    deleteCredentials();
  }

  // A stored sign-in that expires `expiresIn` seconds from now.
  static void store(int64_t expiresIn, const std::string& refreshToken = "stored-refresh") {
    AuthTokens stored;
    stored.accessToken = "stored-access";
    stored.idToken = idTokenFor("trader@example.com");
    stored.refreshToken = refreshToken;
    stored.email = "trader@example.com";
    stored.expiresUtc = kNow + expiresIn;
    ASSERT_TRUE(saveCredentials(stored));
  }

  static AuthTokens storedNow() {
    AuthTokens loaded;
    std::string error;
    loadCredentials(loaded, error);
    return loaded;
  }

  AuthController& auth() { return *controller_; }

  // Begins a browser sign-in and calls back with a code, as the browser does
  // once the trader has signed in.
  void signInThroughBrowser(test::TestBrowser& browser) {
    std::string error;
    const size_t opens = browser.addresses().size();
    ASSERT_TRUE(auth().beginSignIn(error)) << error;
    ASSERT_TRUE(browser.waitForOpens(opens + 1));
    const std::string state = test::queryValue(browser.addresses().back(), "state");
    EXPECT_EQ(test::rawExchange(kCallbackPort,
                                "GET /callback?code=c&state=" + state + " HTTP/1.1\r\n\r\n"),
              callbackPageReply(true));
  }

  // A new controller, as the module loaded afresh, that starts from `before`.
  void startFrom(Before before) {
    controller_ = std::make_unique<AuthController>();
    deleteCredentials();
    if (before != Before::Nothing)
      store(3600);
    auth().restoreSignIn();
    if (before == Before::SignedOut)
      auth().signOut();
  }

  // What the bridge does on each study call, after waiting (in real time) for
  // `expected` results from a worker.
  void pump(size_t expected = 0) {
    std::vector<AuthResult> results;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      for (AuthResult& result : auth().takeResults())
        results.push_back(std::move(result));
      if (results.size() >= expected || std::chrono::steady_clock::now() > giveUp)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(results.size(), expected);
    for (const AuthResult& result : results)
      auth().applyResult(result);
    auth().maybeStartRefresh();
  }

  // Requests the token endpoint got, once any running worker has ended.
  size_t tokenRequests() {
    auth().stopWorker();
    return server_.requests().size();
  }

  std::vector<test::HostLog::Line> logLines() {
    log_.lines.clear();
    log_.drain();
    return log_.lines;
  }

  std::vector<std::string> logTexts() {
    std::vector<std::string> texts;
    for (const auto& line : logLines())
      texts.push_back(line.text);
    return texts;
  }

  test::TestClock clock_{kNow * 1000};
  test::ScriptedServer server_;
  test::HostLog log_;
  std::unique_ptr<AuthController> controller_ = std::make_unique<AuthController>();
};

TEST_F(ControllerTest, RestoreDecidesBetweenSignedInRefreshAndSignInAgain) {
  const struct {
    const char* name;
    int64_t expiresIn;
    const char* refreshToken;
    AuthState state;
    const char* message;
    std::vector<std::string> log;
    size_t refreshes;
    bool announce;
  } cases[] = {
      {"valid",
       3600,
       "r",
       AuthState::SignedIn,
       "",
       {"Tervanix Bridge: restored sign in for tr***@example.com"},
       0,
       true},
      {"valid but near expiry",
       200,
       "r",
       AuthState::SignedIn,
       "",
       {"Tervanix Bridge: restored sign in for tr***@example.com"},
       1,
       true},
      {"expired",
       -10,
       "r",
       AuthState::Refreshing,
       "",
       {"Tervanix Bridge: stored sign in expired, refreshing for tr***@example.com"},
       1,
       false},
      {"expired without refresh token",
       -10,
       "",
       AuthState::NotSignedIn,
       "Sign in expired. Please sign in again.",
       {},
       0,
       false},
  };
  for (const auto& c : cases) {
    controller_ = std::make_unique<AuthController>();
    server_.script({kUnreachable});
    const size_t before = server_.requests().size();
    store(c.expiresIn, c.refreshToken);
    logLines();
    auth().restoreSignIn();
    EXPECT_EQ(auth().state(), c.state) << c.name;
    EXPECT_EQ(auth().message(), c.message) << c.name;
    EXPECT_EQ(auth().email(), "trader@example.com") << c.name;
    EXPECT_EQ(logTexts(), c.log) << c.name;
    EXPECT_EQ(tokenRequests() - before, c.refreshes) << c.name;
    EXPECT_EQ(auth().takeAnnouncePending(), c.announce) << c.name;
    EXPECT_FALSE(auth().takeAnnouncePending()) << c.name;
    if (c.refreshes > 0) {
      EXPECT_EQ(server_.requests().back().body, refreshBody(c.refreshToken)) << c.name;
    }
  }
}

TEST_F(ControllerTest, RestoreWithoutAUsableFile) {
  auth().restoreSignIn();
  EXPECT_EQ(auth().state(), AuthState::NotSignedIn);
  EXPECT_EQ(auth().message(), "");
  EXPECT_TRUE(logLines().empty());

  ASSERT_TRUE(writeWholeFile(credentialFilePath(), "{\r\n  \"version\": 2\r\n}"));
  controller_ = std::make_unique<AuthController>();
  auth().restoreSignIn();
  EXPECT_EQ(auth().state(), AuthState::NotSignedIn);
  EXPECT_EQ(auth().message(), "unsupported auth store version");
  const auto lines = logLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "Tervanix Bridge: unsupported auth store version");
  EXPECT_FALSE(lines[0].show);  // a warning
}

TEST_F(ControllerTest, RefreshStartsOnceFewerThan300SecondsRemain) {
  store(400);
  auth().restoreSignIn();
  server_.script({tokens("refreshed-access")});
  pump();
  EXPECT_EQ(tokenRequests(), 0u);
  clock_.advanceMillis(100000);  // 300 s left: not yet
  pump();
  EXPECT_EQ(tokenRequests(), 0u);
  clock_.advanceMillis(1000);  // 299 s left
  pump();
  ASSERT_TRUE(server_.waitForRequests(1));
  EXPECT_EQ(auth().state(), AuthState::SignedIn);  // a proactive refresh keeps the state
  auth().takeAnnouncePending();
  logLines();
  pump(1);
  EXPECT_EQ(logTexts(),
            std::vector<std::string>{"Tervanix Bridge: refreshed sign in for tr***@example.com"});
  EXPECT_TRUE(auth().takeAnnouncePending());
  EXPECT_TRUE(auth().isSignedIn());
  // Saved again, with the old refresh token since the reply brought none.
  const AuthTokens saved = storedNow();
  EXPECT_EQ(saved.accessToken, "refreshed-access");
  EXPECT_EQ(saved.refreshToken, "stored-refresh");
  EXPECT_EQ(saved.expiresUtc, kNow + 101 + 3600);
  pump();
  EXPECT_EQ(tokenRequests(), 1u);  // not due any more
}

TEST_F(ControllerTest, FailedRefreshIsRetriedSixtySecondsAfterThePreviousStart) {
  server_.script({kUnreachable});
  store(200);
  auth().restoreSignIn();
  pump(1);
  EXPECT_EQ(auth().state(), AuthState::SignedIn);
  EXPECT_TRUE(auth().isSignedIn());
  EXPECT_EQ(auth().message(), kNoAnswer);
  const auto lines = logLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].text, "Tervanix Bridge: token refresh failed (will retry) - " + kNoAnswer);
  EXPECT_FALSE(lines[1].show);
  // Study calls come far more often than once a minute.
  for (int second = 1; second < 60; ++second) {
    clock_.advanceMillis(1000);
    pump();
  }
  EXPECT_EQ(tokenRequests(), 1u);
  clock_.advanceMillis(999);
  pump();
  EXPECT_EQ(tokenRequests(), 1u);
  clock_.advanceMillis(1);
  pump();
  EXPECT_EQ(tokenRequests(), 2u);
}

TEST_F(ControllerTest, ExpiryMovesToRefreshingAndARejectionThenSignsOut) {
  server_.script({kUnreachable});
  store(100);
  auth().restoreSignIn();
  pump(1);
  EXPECT_EQ(auth().state(), AuthState::SignedIn);
  clock_.advanceMillis(100000);  // expired, and 100 s after the first start
  EXPECT_FALSE(auth().isSignedIn());
  pump();
  pump(1);
  EXPECT_EQ(auth().state(), AuthState::Refreshing);
  EXPECT_EQ(tokenRequests(), 2u);

  server_.script({kRejected});
  clock_.advanceMillis(60000);
  pump();
  logLines();
  pump(1);
  EXPECT_EQ(auth().state(), AuthState::NotSignedIn);
  EXPECT_EQ(auth().email(), "");
  EXPECT_EQ(auth().message(), "grant request is invalid");
  const auto lines = logLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text,
            "Tervanix Bridge: sign in refresh failed - grant request is invalid. Please sign in "
            "again.");
  EXPECT_TRUE(lines[0].show);
  std::string text;
  EXPECT_FALSE(readWholeFile(credentialFilePath(), text));
  clock_.advanceMillis(600000);
  pump();
  EXPECT_EQ(tokenRequests(), 3u);  // nothing left to refresh
}

// The token endpoint takes the refresh and its answer never ends (a reply
// that trickles in, or one that never comes, which Wine's WinHTTP waits for
// for ever): the expiry shows, the refresh is given up 65 s after its start
// and retried 60 s after the give-up; when the given-up one and its retry
// both answer at last, the first answer counts and the other is dropped.
TEST_F(ControllerTest, ARefreshThatNeverEndsIsGivenUpAndRetried) {
  const std::string givenUp =
      "HTTPS request to " + std::string(kLoginHost) + " failed (no answer in 60 seconds)";
  server_.script({tokens("renewed-access")});
  server_.hold();
  store(30);  // a refresh starts at once
  auth().restoreSignIn();
  ASSERT_TRUE(server_.waitForRequests(1));
  logLines();
  clock_.advanceMillis(29000);
  pump();
  EXPECT_TRUE(auth().isSignedIn());
  EXPECT_EQ(auth().state(), AuthState::SignedIn);
  EXPECT_TRUE(logLines().empty());

  clock_.advanceMillis(1000);  // expired, the refresh still hangs
  pump();
  EXPECT_FALSE(auth().isSignedIn());
  EXPECT_EQ(auth().state(), AuthState::Refreshing);
  auto lines = logLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text,
            "Tervanix Bridge: sign in expired before it was renewed, refreshing for "
            "tr***@example.com");
  EXPECT_FALSE(lines[0].show);
  for (int second = 31; second < 65; ++second) {
    clock_.advanceMillis(1000);
    pump();
  }
  clock_.advanceMillis(999);
  pump();
  EXPECT_TRUE(logLines().empty());  // the expiry was told once
  EXPECT_EQ(server_.requests().size(), 1u);

  clock_.advanceMillis(1);  // 65 s after the start
  pump();
  EXPECT_EQ(logTexts(), std::vector<std::string>{
                            "Tervanix Bridge: token refresh failed (will retry) - " + givenUp});
  EXPECT_EQ(auth().state(), AuthState::Refreshing);
  EXPECT_EQ(auth().message(), givenUp);
  // Not at once: its answer may still come, and must land before the
  // same refresh token is sent again.
  clock_.advanceMillis(59999);
  pump();
  EXPECT_FALSE(server_.waitForRequests(2, 100));
  clock_.advanceMillis(1);
  pump();
  ASSERT_TRUE(server_.waitForRequests(2));
  EXPECT_EQ(server_.requests()[1].body, refreshBody("stored-refresh"));
  logLines();

  server_.release();  // both answer now
  pump(2);
  EXPECT_EQ(logTexts(),
            std::vector<std::string>{"Tervanix Bridge: refreshed sign in for tr***@example.com"});
  EXPECT_EQ(auth().state(), AuthState::SignedIn);
  EXPECT_TRUE(auth().isSignedIn());
  EXPECT_EQ(storedNow().accessToken, "renewed-access");
}

// The code exchange of a browser sign-in whose answer never ends: 65 s after
// it started the sign-in fails, leaving a valid earlier one in force, and the
// late answer changes nothing.
TEST_F(ControllerTest, ACodeExchangeThatNeverEndsFailsTheSignIn) {
  const std::string givenUp =
      "HTTPS request to " + std::string(kLoginHost) + " failed (no answer in 60 seconds)";
  test::TestBrowser browser;
  for (const bool signedInBefore : {false, true}) {
    startFrom(signedInBefore ? Before::SignedIn : Before::Nothing);
    server_.script({tokens("late-access", "late-refresh")});
    server_.hold();
    const size_t before = server_.requests().size();
    ASSERT_NO_FATAL_FAILURE(signInThroughBrowser(browser));
    ASSERT_TRUE(server_.waitForRequests(before + 1));
    EXPECT_EQ(auth().state(), AuthState::Completing);
    logLines();
    clock_.advanceMillis(64999);
    pump();
    EXPECT_EQ(auth().state(), AuthState::Completing);
    clock_.advanceMillis(1);
    pump();
    EXPECT_EQ(auth().state(), signedInBefore ? AuthState::SignedIn : AuthState::Failed);
    EXPECT_EQ(auth().message(), givenUp);
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Tervanix Bridge: sign in failed - " + givenUp);
    EXPECT_TRUE(lines[0].show);

    server_.release();
    pump(1);
    EXPECT_EQ(auth().state(), signedInBefore ? AuthState::SignedIn : AuthState::Failed);
    EXPECT_TRUE(logLines().empty());
    EXPECT_EQ(storedNow().accessToken, signedInBefore ? "stored-access" : "");
    clock_.setWallMillis(kNow * 1000);
  }
}

// A sign-in that runs out with nothing renewing it leaves SignedIn the moment
// anyone looks (the window, a study call), with one log line.
TEST_F(ControllerTest, AnExpiredSignInSaysSoOnce) {
  const struct {
    const char* refreshToken;
    AuthState state;
    const char* message;
    const char* log;
    bool show;
  } cases[] = {
      {"r", AuthState::Refreshing, "",
       "Tervanix Bridge: sign in expired before it was renewed, refreshing for tr***@example.com",
       false},
      {"", AuthState::NotSignedIn, "Sign in expired. Please sign in again.",
       "Tervanix Bridge: sign in expired. Please sign in again.", true},
  };
  for (const auto& c : cases) {
    controller_ = std::make_unique<AuthController>();
    store(3600, c.refreshToken);
    auth().restoreSignIn();
    clock_.advanceMillis(3599000);
    auth().noteExpiry();
    EXPECT_EQ(auth().state(), AuthState::SignedIn) << c.log;
    logLines();
    clock_.advanceMillis(1000);
    auth().noteExpiry();
    EXPECT_EQ(auth().state(), c.state) << c.log;
    EXPECT_EQ(auth().message(), c.message) << c.log;
    EXPECT_EQ(auth().email(), "trader@example.com") << c.log;
    EXPECT_FALSE(auth().isSignedIn()) << c.log;
    auth().noteExpiry();
    clock_.advanceMillis(1000);
    auth().noteExpiry();
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 1u) << c.log;
    EXPECT_EQ(lines[0].text, c.log);
    EXPECT_EQ(lines[0].show, c.show) << c.log;
    EXPECT_EQ(storedNow().accessToken, "stored-access") << c.log;  // the file stays
    clock_.setWallMillis(kNow * 1000);
  }
}

TEST_F(ControllerTest, RejectionBeforeExpiryOnlyLogs) {
  server_.script({kRejected});
  store(200);
  auth().restoreSignIn();
  logLines();
  pump(1);
  EXPECT_EQ(auth().state(), AuthState::SignedIn);
  EXPECT_EQ(logTexts(), std::vector<std::string>{"Tervanix Bridge: token refresh failed (will "
                                                 "retry) - grant request is invalid"});
  EXPECT_EQ(storedNow().accessToken, "stored-access");
}

TEST_F(ControllerTest, ResultsOfAnOlderGenerationAreDropped) {
  store(3600);
  auth().restoreSignIn();
  AuthResult late;
  late.kind = AuthResultKind::SignIn;
  late.ok = true;
  late.generation = 1;
  late.tokens.accessToken = "from-before-sign-out";
  late.tokens.expiresUtc = kNow + 3600;
  auth().postResult(late);
  const std::vector<AuthResult> taken = auth().takeResults();
  auth().signOut();
  EXPECT_EQ(logTexts().back(), "Tervanix Bridge: signed out");
  for (const AuthResult& result : taken)
    auth().applyResult(result);
  EXPECT_EQ(auth().state(), AuthState::NotSignedIn);
  EXPECT_FALSE(auth().isSignedIn());
  EXPECT_TRUE(logLines().empty());
  std::string text;
  EXPECT_FALSE(readWholeFile(credentialFilePath(), text));

  // A sign-out also empties the queue.
  late.generation = 2;
  auth().postResult(late);
  auth().signOut();
  EXPECT_TRUE(auth().takeResults().empty());
}

TEST_F(ControllerTest, CancelReturnsToTheSignInThatCameBefore) {
  test::TestBrowser browser;
  for (const Before before : {Before::SignedIn, Before::Nothing, Before::SignedOut}) {
    SCOPED_TRACE(kBeforeNames[static_cast<int>(before)]);
    const bool signedInBefore = before == Before::SignedIn;
    startFrom(before);
    std::string error = "stale";
    ASSERT_TRUE(auth().beginSignIn(error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(auth().state(), AuthState::WaitingForBrowser);
    EXPECT_EQ(auth().isSignedIn(), false);

    EXPECT_FALSE(auth().beginSignIn(error));
    EXPECT_EQ(error, "A sign in is already in progress.");
    EXPECT_EQ(auth().state(), AuthState::WaitingForBrowser);

    logLines();
    auth().cancelSignIn();
    EXPECT_EQ(auth().state(), signedInBefore ? AuthState::SignedIn : AuthState::NotSignedIn);
    EXPECT_EQ(auth().isSignedIn(), signedInBefore);
    EXPECT_EQ(logTexts(), std::vector<std::string>{"Tervanix Bridge: sign in cancelled"});
    EXPECT_TRUE(auth().takeResults().empty());
    EXPECT_EQ(auth().message(), "");
    // The listener is gone.
    test::PortHolder holder(kCallbackPort);
    EXPECT_TRUE(holder.holding());
  }
}

// The shell's browser launch can take long. A cancel during it gives up on
// the worker, and a new sign-in starts; the first worker, back from its
// launch, must leave the new sign-in's listener and callback alone.
TEST_F(ControllerTest, AWorkerLetGoInTheBrowserLaunchLeavesTheNextSignInAlone) {
  test::HeldBrowser browser;
  server_.script({tokens("new-access", "new-refresh")});
  std::string error;
  ASSERT_TRUE(auth().beginSignIn(error));
  ASSERT_TRUE(browser.waitForOpens(1));
  const auto pressed = std::chrono::steady_clock::now();
  auth().cancelSignIn();
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::milliseconds(2500));
  EXPECT_EQ(auth().state(), AuthState::NotSignedIn);
  EXPECT_EQ(runningWorkerBodies(), 1);  // still inside the launch

  ASSERT_TRUE(auth().beginSignIn(error)) << error;
  ASSERT_TRUE(browser.waitForOpens(2));
  const std::string state = test::queryValue(browser.addresses()[1], "state");
  browser.release();  // the first worker returns from its launch
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (runningWorkerBodies() > 1 && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(runningWorkerBodies(), 1);  // it ended without waiting on anything
  EXPECT_EQ(auth().state(), AuthState::WaitingForBrowser);

  logLines();
  EXPECT_EQ(
      test::rawExchange(kCallbackPort, "GET /callback?code=c&state=" + state + " HTTP/1.1\r\n\r\n"),
      callbackPageReply(true));
  pump(2);  // the first worker's "cancelled", dropped, and the new sign-in
  EXPECT_EQ(auth().state(), AuthState::SignedIn);
  EXPECT_EQ(logTexts(),
            std::vector<std::string>{"Tervanix Bridge: signed in as tr***@example.com"});
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].body.rfind("grant_type=authorization_code&", 0), 0u);
}

// Cancel and Sign Out while a token request hangs come back within about a
// second instead of blocking the window for five; what the request brings
// back later changes nothing.
TEST_F(ControllerTest, CancelAndSignOutDoNotWaitOutAHangingTokenRequest) {
  test::TestBrowser browser;
  for (const bool signOut : {true, false}) {
    controller_ = std::make_unique<AuthController>();
    server_.script({tokens("late-access", "late-refresh")});
    server_.hold();
    const size_t before = server_.requests().size();
    if (signOut) {
      store(200);  // its refresh hangs
      auth().restoreSignIn();
    } else {
      ASSERT_NO_FATAL_FAILURE(signInThroughBrowser(browser));
    }
    ASSERT_TRUE(server_.waitForRequests(before + 1));
    const auto pressed = std::chrono::steady_clock::now();
    if (signOut)
      auth().signOut();
    else
      auth().cancelSignIn();
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::milliseconds(2500));
    EXPECT_EQ(auth().state(), AuthState::NotSignedIn);
    logLines();
    server_.release();
    pump(1);
    EXPECT_EQ(auth().state(), AuthState::NotSignedIn) << signOut;
    EXPECT_FALSE(auth().isSignedIn());
    EXPECT_TRUE(logLines().empty());
    std::string text;
    EXPECT_FALSE(readWholeFile(credentialFilePath(), text));
  }
}

TEST_F(ControllerTest, BrowserSignInRedeemsTheCodeWithTheMatchingVerifier) {
  test::TestBrowser browser;
  server_.script({tokens("new-access", "new-refresh")});
  server_.hold();
  std::string error;
  ASSERT_TRUE(auth().beginSignIn(error));
  ASSERT_TRUE(browser.waitForOpens(1));
  const std::string address = browser.addresses()[0];
  const std::string state = test::queryValue(address, "state");
  const std::string challenge = test::queryValue(address, "code_challenge");
  EXPECT_EQ(state.size(), 43u);
  EXPECT_EQ(address, authorizeAddress(state, challenge));

  EXPECT_EQ(test::rawExchange(kCallbackPort,
                              "GET /callback?code=c0de%2B1&state=" + state + " HTTP/1.1\r\n\r\n"),
            callbackPageReply(true));
  ASSERT_TRUE(server_.waitForRequests(1));
  EXPECT_EQ(auth().state(), AuthState::Completing);
  server_.release();

  // PKCE: the verifier sent to the token endpoint is the one the challenge came from.
  const std::string body = server_.requests()[0].body;
  const std::string verifier = body.substr(body.find("&code_verifier=") + 15);
  EXPECT_EQ(verifier.size(), 64u);
  EXPECT_EQ(sha256Base64Url(verifier), challenge);
  EXPECT_EQ(body, codeExchangeBody("c0de+1", verifier));

  logLines();
  pump(1);
  EXPECT_EQ(auth().state(), AuthState::SignedIn);
  EXPECT_TRUE(auth().isSignedIn());
  EXPECT_EQ(auth().email(), "trader@example.com");
  EXPECT_TRUE(auth().takeAnnouncePending());
  EXPECT_EQ(logTexts(),
            std::vector<std::string>{"Tervanix Bridge: signed in as tr***@example.com"});
  const AuthTokens saved = storedNow();
  EXPECT_EQ(saved.accessToken, "new-access");
  EXPECT_EQ(saved.refreshToken, "new-refresh");
  EXPECT_EQ(saved.expiresUtc, kNow + 3600);
}

// Start-up on a slow network: the stored sign-in has expired, its refresh
// hangs, and the user signs in with the browser meanwhile. The refresh's
// answer leaves the waiting sign-in's state and message alone; its tokens are
// kept all the same (the refresh token it redeemed may be used up).
TEST_F(ControllerTest, ARefreshThatAnswersLateNeverTouchesTheBrowserSignIn) {
  test::TestBrowser browser;
  const struct {
    test::ScriptedServer::Reply reply;
    const char* access;  // held once it answered
    std::string log;
  } lateAnswers[] = {
      {{true, 503, "busy"},
       "stored-access",
       "Tervanix Bridge: token refresh failed (will retry) - Token response did not contain a "
       "token."},
      {tokens("refreshed-access", "rotated-refresh"), "refreshed-access",
       "Tervanix Bridge: refreshed sign in for tr***@example.com"},
  };
  for (const auto& late : lateAnswers) {
    SCOPED_TRACE(late.access);
    controller_ = std::make_unique<AuthController>();
    server_.script({late.reply, tokens("new-access", "new-refresh")});
    server_.hold();
    const size_t requestsBefore = server_.requests().size();
    store(-10);
    auth().restoreSignIn();
    ASSERT_EQ(auth().state(), AuthState::Refreshing);
    ASSERT_TRUE(server_.waitForRequests(requestsBefore + 1));

    std::string error;
    const size_t opens = browser.addresses().size();
    const auto pressed = std::chrono::steady_clock::now();
    ASSERT_TRUE(auth().beginSignIn(error));
    // The hanging refresh is let go, not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::milliseconds(2500));
    ASSERT_TRUE(browser.waitForOpens(opens + 1));
    const std::string state = test::queryValue(browser.addresses()[opens], "state");

    logLines();
    server_.release();  // the refresh answers now
    pump(1);
    EXPECT_EQ(auth().state(), AuthState::WaitingForBrowser);
    EXPECT_FALSE(auth().isSignedIn());
    EXPECT_EQ(auth().message(), "");
    EXPECT_EQ(storedNow().accessToken, late.access);
    EXPECT_FALSE(auth().takeAnnouncePending());
    EXPECT_EQ(logTexts(), std::vector<std::string>{late.log});

    // A minute on, the refresh's retry leaves the waiting sign-in alone.
    clock_.advanceMillis(61000);
    pump();
    EXPECT_EQ(server_.requests().size(), requestsBefore + 1);
    EXPECT_EQ(test::rawExchange(kCallbackPort, "GET /favicon.ico HTTP/1.1\r\n\r\n"),
              kNotFoundReply);
    EXPECT_TRUE(logLines().empty());

    EXPECT_EQ(test::rawExchange(kCallbackPort,
                                "GET /callback?code=c&state=" + state + " HTTP/1.1\r\n\r\n"),
              callbackPageReply(true));
    pump(1);
    EXPECT_EQ(auth().state(), AuthState::SignedIn);
    EXPECT_EQ(logTexts(),
              std::vector<std::string>{"Tervanix Bridge: signed in as tr***@example.com"});
    EXPECT_EQ(storedNow().accessToken, "new-access");
    EXPECT_EQ(storedNow().refreshToken, "new-refresh");
  }
}

// A refresh is under way when Sign In is pressed. Whatever comes first, its
// answer, a cancel, the browser sign-in or a sign-out, the sign-in held in the
// end is the newest the trader may keep, and the next refresh redeems its
// refresh token: a provider that rotates them revokes the whole sign-in when
// a used one comes back.
TEST_F(ControllerTest, SignInPressedDuringARefresh) {
  enum class Step { Answer, Cancel, SignIn, SignOut };
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::string refreshToken;  // held in the end; "" for none
  } cases[] = {
      {"answered, then cancelled", {Step::Answer, Step::Cancel}, "rotated-refresh"},
      {"cancelled, then answered", {Step::Cancel, Step::Answer}, "rotated-refresh"},
      {"answered, then signed in", {Step::Answer, Step::SignIn}, "new-refresh"},
      {"signed in, then answered", {Step::SignIn, Step::Answer}, "new-refresh"},
      {"signed out, then answered", {Step::SignOut, Step::Answer}, ""},
  };
  test::TestBrowser browser;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    controller_ = std::make_unique<AuthController>();
    const auto refreshed = tokens("refreshed-access", "rotated-refresh");
    const auto signedIn = tokens("new-access", "new-refresh");
    // Replies go out in the order the requests are answered.
    server_.script(c.steps[0] == Step::SignIn ? std::vector{signedIn, refreshed}
                                              : std::vector{refreshed, signedIn});
    server_.hold("grant_type=refresh_token&");
    const size_t requestsBefore = server_.requests().size();
    store(200);  // its refresh starts at once
    auth().restoreSignIn();
    ASSERT_TRUE(server_.waitForRequests(requestsBefore + 1));
    std::string error;
    const size_t opens = browser.addresses().size();
    ASSERT_TRUE(auth().beginSignIn(error)) << error;
    ASSERT_TRUE(browser.waitForOpens(opens + 1));
    const std::string state = test::queryValue(browser.addresses()[opens], "state");

    for (const Step step : c.steps) {
      switch (step) {
        case Step::Answer:
          server_.release();
          pump(1);
          break;
        case Step::Cancel:
          auth().cancelSignIn();
          break;
        case Step::SignIn:
          EXPECT_EQ(test::rawExchange(kCallbackPort,
                                      "GET /callback?code=c&state=" + state + " HTTP/1.1\r\n\r\n"),
                    callbackPageReply(true));
          pump(1);
          break;
        case Step::SignOut:
          auth().signOut();
          break;
      }
    }
    const bool kept = !c.refreshToken.empty();
    EXPECT_EQ(auth().state(), kept ? AuthState::SignedIn : AuthState::NotSignedIn);
    EXPECT_EQ(auth().isSignedIn(), kept);
    EXPECT_EQ(storedNow().refreshToken, c.refreshToken);

    const size_t requestsNow = server_.requests().size();
    clock_.advanceMillis(3301 * 1000);  // the sign-in held has 299 s left
    pump();
    if (kept) {
      ASSERT_TRUE(server_.waitForRequests(requestsNow + 1));
      EXPECT_EQ(server_.requests().back().body, refreshBody(c.refreshToken));
    } else {
      EXPECT_FALSE(server_.waitForRequests(requestsNow + 1, 100));
    }
    clock_.setWallMillis(kNow * 1000);
  }
}

// A refresh answered only after its give-up. New tokens are kept, and the
// refresh token they replace is never sent again: no retry comes while the
// answer may still be on its way, and the next refresh redeems the new one. A
// refusal that late changes nothing: its failure was told at the give-up.
TEST_F(ControllerTest, ARefreshAnsweredAfterItsGiveUp) {
  const struct {
    test::ScriptedServer::Reply reply;
    std::string refreshToken;  // held once it answered
    std::vector<std::string> log;
  } cases[] = {
      {tokens("late-access", "rotated-refresh"),
       "rotated-refresh",
       {"Tervanix Bridge: refreshed sign in for tr***@example.com"}},
      {kRejected, "stored-refresh", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refreshToken);
    controller_ = std::make_unique<AuthController>();
    server_.script({c.reply});
    server_.hold();
    const size_t requestsBefore = server_.requests().size();
    store(200);  // its refresh starts at once
    auth().restoreSignIn();
    ASSERT_TRUE(server_.waitForRequests(requestsBefore + 1));
    clock_.advanceMillis(65000);
    pump();  // given up
    EXPECT_EQ(auth().message(),
              "HTTPS request to " + std::string(kLoginHost) + " failed (no answer in 60 seconds)");
    logLines();

    server_.release();
    pump(1);
    EXPECT_EQ(logTexts(), c.log);
    EXPECT_EQ(auth().state(), AuthState::SignedIn);
    EXPECT_TRUE(auth().isSignedIn());
    EXPECT_EQ(storedNow().refreshToken, c.refreshToken);

    const bool renewed = c.refreshToken != "stored-refresh";
    clock_.advanceMillis(60000);  // 60 s after the give-up
    pump();
    EXPECT_EQ(server_.waitForRequests(requestsBefore + 2, renewed ? 100 : 10000), !renewed);
    if (renewed) {
      EXPECT_EQ(auth().message(), "");
      clock_.advanceMillis(3241 * 1000);  // the renewed sign-in has 299 s left
      pump();
      ASSERT_TRUE(server_.waitForRequests(requestsBefore + 2));
    }
    EXPECT_EQ(server_.requests().back().body, refreshBody(c.refreshToken));
    clock_.setWallMillis(kNow * 1000);
  }
}

// The application-data folder will not take the credential file (a folder
// stands where it goes): the renewed sign-in is kept for this run and the
// failure is shown; the next successful renewal tries again.
TEST_F(ControllerTest, ARenewalThatCannotBeSavedStaysForThisRun) {
  server_.script({tokens("renewed-access", "renewed-refresh")});
  store(200);
  auth().restoreSignIn();
  deleteCredentials();
  std::filesystem::create_directory(credentialFilePath());
  logLines();
  pump(1);
  std::filesystem::remove(credentialFilePath());
  EXPECT_EQ(auth().state(), AuthState::SignedIn);
  EXPECT_TRUE(auth().isSignedIn());
  EXPECT_EQ(auth().email(), "trader@example.com");
  const auto lines = logLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "Tervanix Bridge: refreshed sign in for tr***@example.com");
  EXPECT_EQ(lines[1].text, "Tervanix Bridge: failed to write " + credentialFilePath());
  EXPECT_TRUE(lines[1].show);
}

TEST_F(ControllerTest, AnEarlierAttemptsResultNeverLandsOnANewSignIn) {
  test::TestBrowser browser;
  AuthResult cancelled;  // what an earlier attempt's worker posts as it ends
  cancelled.kind = AuthResultKind::SignIn;
  cancelled.generation = 1;
  cancelled.error = "Sign in cancelled.";
  std::string error;
  ASSERT_TRUE(auth().beginSignIn(error));
  auth().postResult(cancelled);
  logLines();
  pump(1);
  EXPECT_EQ(auth().state(), AuthState::WaitingForBrowser);
  EXPECT_EQ(auth().message(), "");
  EXPECT_TRUE(logLines().empty());
}

TEST_F(ControllerTest, FailedSignInKeepsAValidEarlierOne) {
  test::TestBrowser browser(false);  // the browser never opens
  const std::string reason = "Could not open the web browser for sign in.";
  for (const Before before : {Before::Nothing, Before::SignedIn, Before::SignedOut}) {
    SCOPED_TRACE(kBeforeNames[static_cast<int>(before)]);
    const bool signedInBefore = before == Before::SignedIn;
    startFrom(before);
    std::string error;
    ASSERT_TRUE(auth().beginSignIn(error));
    logLines();
    pump(1);
    EXPECT_EQ(auth().state(), signedInBefore ? AuthState::SignedIn : AuthState::Failed);
    EXPECT_EQ(auth().isSignedIn(), signedInBefore);
    EXPECT_EQ(auth().message(), reason);
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Tervanix Bridge: sign in failed - " + reason);
    EXPECT_TRUE(lines[0].show);
  }
}

TEST_F(ControllerTest, NoSecureRandomMeansNoSignIn) {
  test::TestBrowser browser;
  setRandomTokenSourceForTesting([](uint64_t) { return std::string(); });
  std::string error;
  EXPECT_FALSE(auth().beginSignIn(error));
  EXPECT_EQ(error, "Could not start sign in: no secure random numbers are available.");
  EXPECT_EQ(auth().state(), AuthState::Failed);
  EXPECT_EQ(auth().message(), error);
  auth().stopWorker();
  EXPECT_TRUE(browser.addresses().empty());
  EXPECT_TRUE(auth().takeResults().empty());
}

TEST_F(ControllerTest, SignedInEndsWithTheAccessToken) {
  store(3600, "");
  auth().restoreSignIn();
  EXPECT_TRUE(auth().isSignedIn());
  clock_.advanceMillis(3599000);
  EXPECT_TRUE(auth().isSignedIn());
  clock_.advanceMillis(1000);
  EXPECT_FALSE(auth().isSignedIn());
  EXPECT_EQ(auth().state(), AuthState::SignedIn);
  pump();
  EXPECT_EQ(tokenRequests(), 0u);  // no refresh token, nothing to try
}

TEST_F(ControllerTest, AWorkerLeftBehindOutlivesTheControllerSafely) {
  server_.hold();
  store(200);
  auth().restoreSignIn();  // starts a refresh that hangs
  ASSERT_TRUE(server_.waitForRequests(1));
  controller_.reset();  // gives up on the worker after 5 s
  server_.release();    // the worker finishes and posts into what it shares
  EXPECT_TRUE(server_.waitForAnswers(1));
  // It ends before the test's fakes go away.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (runningWorkerBodies() > 0 && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(runningWorkerBodies(), 0);
}

}  // namespace
}  // namespace tvx
