// Sign-in against a real OpenID Connect provider (oidc-provider, started by
// the oauth_peer CTest fixture) over HTTPS on loopback: WinHTTP under Wine,
// libcurl natively, and the peer's headless browser in place of the user's.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "auth/auth_controller.h"
#include "auth/browser_launcher.h"
#include "auth/credential_store.h"
#include "auth/https_post.h"
#include "auth/identity_provider.h"
#include "auth/support/test_browser.h"
#include "auth/token_client.h"
#include "base/encoding.h"
#include "base/files.h"
#include "base/socket_io.h"
#include "base/text.h"
#include "json/field_reader.h"
#include "support/host_log.h"
#include "support/test_clock.h"
#include "support/test_socket.h"

namespace tvx {
namespace {

constexpr int64_t kNow = 1700000000;

// A POST to the peer's control endpoints with the module's own HTTPS client.
std::string control(const std::string& path, const std::string& body,
                    uint32_t expectedStatus = 200) {
  uint32_t status = 0;
  std::string response;
  std::string error;
  EXPECT_TRUE(httpsPost(kLoginHost, kTokenPort, path, body, status, response, error)) << error;
  EXPECT_EQ(status, expectedStatus) << path << ": " << response;
  return response;
}

// Hands the authorize address to the peer's headless browser, which follows
// the sign-in to the module's loopback listener.
class PeerBrowser final : public BrowserLauncher {
 public:
  PeerBrowser() { setBrowserLauncherForTesting(this); }
  ~PeerBrowser() override { setBrowserLauncherForTesting(nullptr); }
  bool open(const std::string& address) override {
    uint32_t status = 0;
    std::string response;
    std::string error;
    return httpsPost(kLoginHost, kTokenPort, "/control/browse", address, status, response, error) &&
           status == 202;
  }
};

// The module's own HTTPS client with a deadline of the test's choosing, so a
// test of a request that is never answered need not wait out the real one.
class ShortDeadlineClient final : public HttpsClient {
 public:
  explicit ShortDeadlineClient(uint32_t deadlineMs) : deadlineMs_(deadlineMs) {
    setHttpsClientForTesting(this);
  }
  ~ShortDeadlineClient() override { setHttpsClientForTesting(nullptr); }
  bool post(const std::string& host, uint16_t port, const std::string& path,
            const std::string& body, uint32_t& status, std::string& response,
            std::string& error) override {
    HttpsLimits limits;
    limits.deadlineMs = deadlineMs_;
    return httpsPost(host, port, path, body, status, response, error, limits);
  }

 private:
  const uint32_t deadlineMs_;
};

// Waits (in real time) until the peer's count at `path` is `count`.
bool peerCountBecomes(const std::string& path, int count) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < giveUp) {
    if (std::atoi(control(path, "").c_str()) == count)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

class PeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(kLoginHost) != "localhost")
      GTEST_SKIP() << "this build signs in with " << kLoginHost
                   << "; configure with a development preset (native, windows)";
    deleteCredentials();
    control("/control/fail-token", "");
    control("/control/hold-token", "release");
    control("/control/slow-token", "none");
  }
  void TearDown() override {
    controller_.reset();
    deleteCredentials();
  }

  AuthController& auth() { return *controller_; }

  // The bridge's step on a study call, after waiting (in real time) for
  // `expected` results from a worker.
  void pump(size_t expected = 0) {
    std::vector<AuthResult> results;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      for (AuthResult& result : auth().takeResults())
        results.push_back(std::move(result));
      if (results.size() >= expected || std::chrono::steady_clock::now() > giveUp)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(results.size(), expected);
    last_ = expected ? results.back() : AuthResult();
    for (const AuthResult& result : results)
      auth().applyResult(result);
    auth().maybeStartRefresh();
  }

  void signIn() {
    std::string error;
    ASSERT_TRUE(auth().beginSignIn(error)) << error;
    pump(1);
    ASSERT_EQ(auth().state(), AuthState::SignedIn) << auth().message();
  }

  static AuthTokens stored() {
    AuthTokens tokens;
    std::string error;
    loadCredentials(tokens, error);
    return tokens;
  }

  // Starts a refresh 299 s before the expiry, which the peer holds.
  void startHeldRefresh() {
    control("/control/hold-token", "hold");
    clock_.advanceMillis((stored().expiresUtc - 299) * 1000 - clock_.wallMillis());
    auth().maybeStartRefresh();
    ASSERT_TRUE(peerCountBecomes("/control/held-tokens", 1));
  }

  // After a refresh that used up `used`: the new refresh token is held, the
  // next refresh redeems it, and the trader is still signed in past the
  // expiry of the access token held before it.
  void expectRenewalsGoOn(const std::string& used) {
    const AuthTokens held = stored();
    EXPECT_FALSE(held.refreshToken.empty());
    EXPECT_NE(held.refreshToken, used);
    EXPECT_EQ(auth().state(), AuthState::SignedIn);
    clock_.advanceMillis((held.expiresUtc - 299) * 1000 - clock_.wallMillis());
    auth().maybeStartRefresh();
    pump(1);
    EXPECT_TRUE(last_.ok) << last_.error;
    clock_.advanceMillis(300 * 1000);
    EXPECT_TRUE(auth().isSignedIn());
    EXPECT_EQ(auth().state(), AuthState::SignedIn);
  }

  test::TestClock clock_{kNow * 1000};
  test::HostLog log_;
  std::unique_ptr<AuthController> controller_ = std::make_unique<AuthController>();
  AuthResult last_;
};

TEST_F(PeerTest, BrowserSignInFollowsTheRedirectsBackToTheListener) {
  PeerBrowser browser;
  signIn();
  EXPECT_TRUE(auth().isSignedIn());
  EXPECT_EQ(auth().email(), "trader@example.com");  // from the id token's claims
  const AuthTokens tokens = stored();
  EXPECT_FALSE(tokens.accessToken.empty());
  EXPECT_FALSE(tokens.idToken.empty());
  EXPECT_FALSE(tokens.refreshToken.empty());  // offline_access was granted
  EXPECT_EQ(tokens.expiresUtc, kNow + 3600);
  EXPECT_TRUE(auth().takeAnnouncePending());
  log_.drain();
  EXPECT_EQ(log_.texts(),
            std::vector<std::string>{"Tervanix Bridge: signed in as tr***@example.com"});

  // The browser went through the provider and the web app's callback page to
  // the listener, and got the success page there.
  const std::string browse = control("/control/last-browse", "");
  EXPECT_NE(browse.find("\"status\":200"), std::string::npos) << browse;
  EXPECT_NE(browse.find("Authentication Successful"), std::string::npos) << browse;
  EXPECT_NE(browse.find(std::string("\"") + kRedirectUri + "?code="), std::string::npos) << browse;
  EXPECT_NE(browse.find("\"url\":\"http://127.0.0.1:31880/callback?code="), std::string::npos)
      << browse;
}

TEST_F(PeerTest, ThePeerChecksPkceAndTheRedirectUri) {
  const std::string verifier = randomBase64Url(48);
  const std::string challenge = sha256Base64Url(verifier);
  const std::string state = randomBase64Url(32);
  // The listener's address comes back with a code and our state.
  std::string callback = control("/control/authorize", authorizeAddress(state, challenge));
  ASSERT_EQ(callback.rfind("http://127.0.0.1:31880/callback?code=", 0), 0u) << callback;
  EXPECT_NE(callback.find("&state=" + state), std::string::npos);
  std::string code = test::queryValue(callback, "code");
  AuthResult wrong = exchangeCode(code, randomBase64Url(48), 1);
  EXPECT_FALSE(wrong.ok);
  EXPECT_FALSE(wrong.retryable);
  EXPECT_EQ(wrong.error, "grant request is invalid");

  callback = control("/control/authorize", authorizeAddress(state, challenge));
  code = test::queryValue(callback, "code");
  const AuthResult right = exchangeCode(code, verifier, 1);
  EXPECT_TRUE(right.ok) << right.error;
  EXPECT_EQ(right.tokens.email, "trader@example.com");
  // Redeemed once only.
  EXPECT_FALSE(exchangeCode(code, verifier, 1).ok);

  // An address with a redirect URI the client did not register ends at the
  // provider's error page, never at the listener.
  std::string address = authorizeAddress(state, challenge);
  const std::string registered = "redirect_uri=" + urlEncode(kRedirectUri);
  address.replace(address.find(registered), registered.size(),
                  "redirect_uri=" + urlEncode(std::string(kRedirectUri) + "x"));
  control("/control/authorize", address, 502);
}

TEST_F(PeerTest, RefreshRenewsAndRotatesTheTokens) {
  PeerBrowser browser;
  signIn();
  const AuthTokens before = stored();
  clock_.advanceMillis(3301 * 1000);  // 299 s left
  auth().maybeStartRefresh();
  pump(1);
  EXPECT_TRUE(last_.ok) << last_.error;
  EXPECT_EQ(auth().state(), AuthState::SignedIn);
  const AuthTokens after = stored();
  EXPECT_NE(after.accessToken, before.accessToken);
  EXPECT_NE(after.refreshToken, before.refreshToken);  // rotated
  EXPECT_FALSE(after.refreshToken.empty());
  EXPECT_EQ(after.email, "trader@example.com");
  EXPECT_EQ(after.expiresUtc, kNow + 3301 + 3600);
}

// The peer rotates refresh tokens and detects their reuse, as hosted
// providers do: a refresh token sent again after it was redeemed revokes the
// whole grant, so the one that replaced it fails as well.
TEST_F(PeerTest, AReusedRefreshTokenRevokesTheWholeGrant) {
  PeerBrowser browser;
  signIn();
  // One refresh: the reply's refresh token, or "error: " and its error code.
  const auto redeem = [](const std::string& refreshToken) {
    uint32_t status = 0;
    std::string response;
    std::string error;
    EXPECT_TRUE(httpsPost(kLoginHost, kTokenPort, tokenPath(), refreshBody(refreshToken), status,
                          response, error))
        << error;
    const std::string code = getStringField(response, "error");
    return code.empty() ? getStringField(response, "refresh_token") : "error: " + code;
  };
  const std::string first = stored().refreshToken;
  const std::string second = redeem(first);
  EXPECT_FALSE(second.empty());
  EXPECT_NE(second, first);
  EXPECT_EQ(redeem(first), "error: invalid_grant");
  EXPECT_EQ(redeem(second), "error: invalid_grant");
}

// Sign In pressed while a refresh is under way and then cancelled: the
// refresh's answer used up the refresh token held before, and the trader
// stays signed in on the one it brought.
TEST_F(PeerTest, SignInPressedDuringARefreshKeepsItsRotatedToken) {
  {
    PeerBrowser browser;
    signIn();
  }
  const std::string used = stored().refreshToken;
  ASSERT_NO_FATAL_FAILURE(startHeldRefresh());
  test::TestBrowser idle;  // this sign-in is never finished
  std::string error;
  ASSERT_TRUE(auth().beginSignIn(error)) << error;
  control("/control/hold-token", "release");
  pump(1);
  EXPECT_TRUE(last_.ok) << last_.error;
  EXPECT_EQ(auth().state(), AuthState::WaitingForBrowser);
  auth().cancelSignIn();
  expectRenewalsGoOn(used);
}

// A refresh the provider answers only after the bridge gave up on it: the
// retry waits, so the refresh token is not sent twice, and the late answer's
// rotated refresh token is kept.
TEST_F(PeerTest, ARefreshAnsweredAfterItsGiveUpKeepsItsRotatedToken) {
  PeerBrowser browser;
  signIn();
  const std::string used = stored().refreshToken;
  ASSERT_NO_FATAL_FAILURE(startHeldRefresh());
  clock_.advanceMillis(65 * 1000);
  pump();
  EXPECT_EQ(auth().message(),
            std::string("HTTPS request to ") + kLoginHost + " failed (no answer in 60 seconds)");
  control("/control/hold-token", "release");
  pump(1);
  EXPECT_TRUE(last_.ok) << last_.error;
  expectRenewalsGoOn(used);
}

TEST_F(PeerTest, ARejectedRefreshTokenAfterExpirySignsOut) {
  PeerBrowser browser;
  signIn();
  // The provider forgets the grant (RFC 7009 revocation).
  control(authorityPath() + "/revoke",
          "token=" + urlEncode(stored().refreshToken) +
              "&token_type_hint=refresh_token&client_id=" + urlEncode(kClientId));
  clock_.advanceMillis(3601 * 1000);
  EXPECT_FALSE(auth().isSignedIn());
  log_.drain();
  log_.lines.clear();
  auth().maybeStartRefresh();
  pump(1);
  EXPECT_FALSE(last_.ok);
  EXPECT_FALSE(last_.retryable);
  EXPECT_EQ(auth().state(), AuthState::NotSignedIn);
  EXPECT_EQ(auth().message(), last_.error);
  std::string text;
  EXPECT_FALSE(readWholeFile(credentialFilePath(), text));
  log_.drain();
  // The expiry is told first, as the refresh starts.
  ASSERT_EQ(log_.lines.size(), 2u);
  EXPECT_EQ(log_.lines[0].text,
            "Tervanix Bridge: sign in expired before it was renewed, refreshing for "
            "tr***@example.com");
  EXPECT_EQ(log_.lines[1].text,
            "Tervanix Bridge: sign in refresh failed - " + last_.error + ". Please sign in again.");
}

TEST_F(PeerTest, AServerErrorStaysRetryableUntilARefreshWorks) {
  PeerBrowser browser;
  signIn();
  control("/control/fail-token", "503");
  clock_.advanceMillis(3601 * 1000);  // expired
  auth().maybeStartRefresh();
  pump(1);
  EXPECT_FALSE(last_.ok);
  EXPECT_TRUE(last_.retryable);
  EXPECT_EQ(last_.error, "Token response did not contain a token.");
  EXPECT_EQ(auth().state(), AuthState::Refreshing);
  EXPECT_FALSE(stored().accessToken.empty());  // the file stays for the next try
  clock_.advanceMillis(60 * 1000);
  auth().maybeStartRefresh();
  pump(1);
  EXPECT_TRUE(last_.ok) << last_.error;
  EXPECT_EQ(auth().state(), AuthState::SignedIn);
  EXPECT_TRUE(auth().isSignedIn());
}

// A token endpoint that answers 307 must not get the code and verifier sent on
// elsewhere: neither client follows redirects, and the 3xx is a reply without
// tokens, which is tried again later.
TEST_F(PeerTest, TheTokenClientFollowsNoRedirect) {
  // A second server on loopback that counts the connections it gets and
  // closes each at once.
  const uint16_t elsewherePort = test::freeLoopbackPort();
  const SocketHandle elsewhere = test::listenOnLoopback(elsewherePort, false);
  ASSERT_NE(elsewhere, kInvalidSocket);
  std::atomic<int> connections{0};
  std::atomic<bool> done{false};
  std::thread counter([&] {
    std::vector<bool> readable;
    while (!done) {
      if (waitReadable({elsewhere}, 20, readable) > 0) {
        const SocketHandle connection = acceptClient(elsewhere);
        if (connection != kInvalidSocket) {
          ++connections;
          closeSocket(connection);
        }
      }
    }
  });
  const std::string target = formatString("https://127.0.0.1:%u/token", elsewherePort);

  control("/control/redirect-token", target);
  uint32_t status = 0;
  std::string response;
  std::string error;
  EXPECT_TRUE(httpsPost(kLoginHost, kTokenPort, tokenPath(), codeExchangeBody("c", "v"), status,
                        response, error))
      << error;
  EXPECT_EQ(status, 307u);
  control("/control/redirect-token", target);
  const AuthResult result = exchangeCode("c", "v", 1);
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.retryable);
  EXPECT_EQ(result.error, "Token response did not contain a token.");

  done = true;
  counter.join();
  closeSocket(elsewhere);
  EXPECT_EQ(connections.load(), 0) << "the body was sent on to " << target;
}

// What the real HTTPS client (libcurl natively, WinHTTP under Wine) makes of an
// identity provider that is not there, or that presents a certificate no
// trusted root vouches for (the peer's second listener, one port up): no
// answer, which the token client makes a retryable failure with this text
// (ExchangeCode.RetryableUnlessTheProviderSaidNoWithA4xx).
TEST_F(PeerTest, NobodyListeningAndAnUntrustedCertificateGiveNoAnswer) {
  const std::string noAnswer = std::string("HTTPS request to ") + kLoginHost + " failed (";
  for (const uint16_t port : {static_cast<uint16_t>(kTokenPort + 2),     // nobody
                              static_cast<uint16_t>(kTokenPort + 1)}) {  // untrusted
    uint32_t status = 7;
    std::string response = "stale";
    std::string error;
    EXPECT_FALSE(httpsPost(kLoginHost, port, tokenPath(), "grant_type=refresh_token", status,
                           response, error))
        << port;
    EXPECT_EQ(error.rfind(noAnswer, 0), 0u) << port << ": " << error;
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(response, "");
  }
  control("/control/held-tokens", "");  // the trusted listener answers
}

// A provider that takes the refresh request and never answers: the client
// gives up at its deadline (a short one here: the real one is a minute), the
// sign-in stays (the file too) and the refresh is retried later.
TEST_F(PeerTest, ARefreshThatIsNeverAnsweredGivesUpAndIsRetried) {
  PeerBrowser browser;
  signIn();
  ShortDeadlineClient shortDeadline(2000);
  control("/control/hold-token", "hold");
  clock_.advanceMillis(3601 * 1000);  // expired
  auth().maybeStartRefresh();
  pump(1);
  control("/control/hold-token", "release");
  EXPECT_FALSE(last_.ok);
  EXPECT_TRUE(last_.retryable);
  EXPECT_EQ(last_.error.rfind(std::string("HTTPS request to ") + kLoginHost + " failed (", 0), 0u)
      << last_.error;
  EXPECT_EQ(auth().state(), AuthState::Refreshing);
  EXPECT_FALSE(stored().accessToken.empty());
  clock_.advanceMillis(60 * 1000);
  auth().maybeStartRefresh();
  pump(1);
  EXPECT_TRUE(last_.ok) << last_.error;
  EXPECT_EQ(auth().state(), AuthState::SignedIn);
}

// Token replies that never end in time, against the real client (libcurl
// natively, WinHTTP under Wine): a 200 head and then 2 bytes a second, which
// no stall limit catches, ends at the deadline (3 s here), and so does one
// that would be whole after 5 s, however close to it; a reply past
// 256 KiB is refused as soon as the cap is passed, not read whole. Both are
// no answer, and the client holds nothing of them.
TEST_F(PeerTest, AReplyThatTricklesOrIsHugeEndsAsNoAnswer) {
  const std::string padded = "{\"access_token\":\"slow\",\"expires_in\":3600,\"padding\":\"";
  const size_t fits = kHttpsMaxReplyBytes - padded.size() - 2;  // a reply of exactly the cap
  const struct {
    std::string mode;
    bool answered;
    std::string error;  // the start of it
    size_t replyBytes;
  } cases[] = {
      {"trickle", false, std::string("HTTPS request to ") + kLoginHost + " failed (", 0},
      {"trickle 5", false, std::string("HTTPS request to ") + kLoginHost + " failed (", 0},
      {"huge 67108864", false, replyTooLargeText(kLoginHost, kHttpsMaxReplyBytes), 0},
      {formatString("huge %lu", static_cast<unsigned long>(fits + 1)), false,
       replyTooLargeText(kLoginHost, kHttpsMaxReplyBytes), 0},
      {formatString("huge %lu", static_cast<unsigned long>(fits)), true, "", kHttpsMaxReplyBytes},
  };
  for (const auto& c : cases) {
    control("/control/slow-token", c.mode);
    HttpsLimits limits;
    limits.deadlineMs = 3000;
    uint32_t status = 7;
    std::string response = "stale";
    std::string error;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(httpsPost(kLoginHost, kTokenPort, tokenPath(), refreshBody("r"), status, response,
                        error, limits),
              c.answered)
        << c.mode;
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.mode << ": " << error;
    EXPECT_EQ(status, c.answered ? 200u : 0u) << c.mode;
    EXPECT_EQ(response.size(), c.replyBytes) << c.mode;
    EXPECT_LT(took, std::chrono::seconds(8)) << c.mode;
    if (c.mode.rfind("trickle", 0) == 0) {
      EXPECT_GE(took, std::chrono::milliseconds(2900));
    }
    EXPECT_TRUE(peerCountBecomes("/control/slow-tokens", 0))
        << c.mode << ": the peer is still sending";
  }
}

// The same trickle on a refresh with the module's own minute: the controller
// gives the refresh up 65 s after its start (on the module's clock, moved
// here), shows and logs the expiry and the failure, and the retry, 60 s after
// the give-up, gets through, even where the request itself would run on.
TEST_F(PeerTest, ARefreshWhoseReplyTricklesIsGivenUpAndRetried) {
  PeerBrowser browser;
  signIn();
  control("/control/slow-token", "trickle");
  clock_.advanceMillis(3601 * 1000);  // expired
  log_.drain();
  log_.lines.clear();
  auth().maybeStartRefresh();
  ASSERT_TRUE(peerCountBecomes("/control/slow-tokens", 1));
  pump();
  EXPECT_EQ(auth().state(), AuthState::Refreshing);
  EXPECT_FALSE(auth().isSignedIn());
  clock_.advanceMillis(65 * 1000);
  pump();  // given up; the retry comes 60 s later
  const std::string givenUp =
      std::string("HTTPS request to ") + kLoginHost + " failed (no answer in 60 seconds)";
  EXPECT_EQ(auth().message(), givenUp);
  log_.drain();
  EXPECT_EQ(log_.texts(),
            (std::vector<std::string>{
                "Tervanix Bridge: sign in expired before it was renewed, refreshing for "
                "tr***@example.com",
                "Tervanix Bridge: token refresh failed (will retry) - " + givenUp}));
  clock_.advanceMillis(60 * 1000);
  pump();
  pump(1);
  EXPECT_TRUE(last_.ok) << last_.error;
  EXPECT_EQ(auth().state(), AuthState::SignedIn);
  EXPECT_TRUE(auth().isSignedIn());
}

// The system's launcher: xdg-open natively, ShellExecuteA (through Wine's
// winebrowser, which runs the host's xdg-open) under Wine. The test's PATH
// starts with a stand-in xdg-open that hands the address to the peer's browser.
TEST_F(PeerTest, TheSystemLauncherOpensTheBrowser) {
  if (std::getenv("TVX_OAUTH_PEER_URL") == nullptr)
    GTEST_SKIP() << "needs the stand-in xdg-open that ctest puts first on PATH";
  signIn();
  EXPECT_EQ(auth().email(), "trader@example.com");
}

}  // namespace
}  // namespace tvx
