/*
 * Checks the token client against fixed inputs: the form bodies for code exchange and refresh, how
 * a token reply updates or leaves held tokens, how the email is read from an id token's payload,
 * and how exchangeCode classifies a scripted endpoint's replies. A TestClock pins the current time
 * so expiry values compare exactly, and each exchange case installs its own ScriptedServer so
 * exactly one request is seen per case.
 */
#include "auth/token_client.h"

#include <gtest/gtest.h>

#include "auth/identity_provider.h"
#include "auth/support/scripted_server.h"
#include "base/encoding.h"
#include "base/text.h"
#include "support/test_clock.h"

namespace tvx {
namespace {

// Seconds since the epoch; TestClock takes milliseconds, hence the factor of 1000 where it is
// built.
constexpr int64_t kNow = 1700000000;

// An id token with `payload` as its middle part; the signature is not read.
std::string idTokenWith(const std::string& payload) {
  const std::string header = "{\"alg\":\"RS256\",\"typ\":\"JWT\"}";
  return base64Encode(header.data(), header.size(), true) + "." +
         base64Encode(payload.data(), payload.size(), true) + ".c2lnbmF0dXJl";
}

// Tokens held before a reply; the cases check which fields a reply replaces and which it keeps,
// such as the refresh token and email.
AuthTokens heldTokens() {
  AuthTokens tokens;
  tokens.accessToken = "old-access";
  tokens.idToken = "old-id";
  tokens.refreshToken = "old-refresh";
  tokens.email = "old@example.com";
  tokens.expiresUtc = 5;
  return tokens;
}

TEST(TokenRequestBodies, AreFormEncodedInOrder) {
  const std::string scope = "&scope=openid%20profile%20email%20offline_access";
  // Reserved characters in the code are percent-encoded, e.g. "a/b+c d" becomes a%2Fb%2Bc%20d,
  // while the verifier's - _ . ~ pass through; fields come in a fixed order with the scope before
  // the verifier.
  EXPECT_EQ(codeExchangeBody("a/b+c d", "verifier-_.~"),
            std::string("grant_type=authorization_code&client_id=") + kClientId +
                "&code=a%2Fb%2Bc%20d&redirect_uri=" + urlEncode(kRedirectUri) + scope +
                "&code_verifier=verifier-_.~");
  // Refresh uses the same client id and scope, with "r/t==" sent as r%2Ft%3D%3D.
  EXPECT_EQ(refreshBody("r/t=="), std::string("grant_type=refresh_token&client_id=") + kClientId +
                                      "&refresh_token=r%2Ft%3D%3D" + scope);
}

TEST(ParseTokenResponse, TakesWhatTheReplyCarries) {
  test::TestClock clock(kNow * 1000);
  const std::string idToken = idTokenWith("{\"sub\":\"1\",\"email\":\"new@example.com\"}");
  const struct {
    const char* name;
    std::string reply;
    AuthTokens expected;
  } cases[] = {
      {"everything",
       "{\"access_token\":\"a1\",\"id_token\":\"" + idToken +
           "\",\"refresh_token\":\"r1\",\"expires_in\":120}",
       {"a1", idToken, "r1", "new@example.com", kNow + 120}},
      {"only an access token, expires_in 0",
       "{\"access_token\":\"a1\",\"expires_in\":0}",
       {"a1", "", "old-refresh", "old@example.com", kNow + 3600}},
      {"no expires_in",
       "{\"id_token\":\"" + idToken + "\"}",
       {"", idToken, "old-refresh", "new@example.com", kNow + 3600}},
      {"expires_in without a leading digit",
       "{\"access_token\":\"a1\",\"expires_in\":\"x5\"}",
       {"a1", "", "old-refresh", "old@example.com", kNow + 3600}},
      {"expires_in as a string",
       "{\"access_token\":\"a1\",\"expires_in\":\"90\"}",
       {"a1", "", "old-refresh", "old@example.com", kNow + 90}},
      {"negative expires_in",
       "{\"access_token\":\"a1\",\"expires_in\":-5}",
       {"a1", "", "old-refresh", "old@example.com", kNow + 3600}},
      {"expires_in beyond 32 bits",
       "{\"access_token\":\"a1\",\"expires_in\":99999999999}",
       {"a1", "", "old-refresh", "old@example.com", kNow + 2147483647LL}},
      {"empty refresh token keeps the old one",
       "{\"access_token\":\"a1\",\"refresh_token\":\"\",\"expires_in\":60}",
       {"a1", "", "old-refresh", "old@example.com", kNow + 60}},
  };
  // Each case starts from the held tokens: a zero, negative, absent or non-numeric expires_in
  // falls back to kNow + 3600, one beyond 32 bits is clamped to 2147483647 seconds, and an absent
  // or empty refresh token keeps old-refresh.
  for (const auto& c : cases) {
    AuthTokens tokens = heldTokens();
    // Pre-filled so the test sees success clear the error rather than merely find it empty.
    std::string error = "stale";
    ASSERT_TRUE(parseTokenResponse(c.reply, tokens, error)) << c.name;
    EXPECT_EQ(error, "") << c.name;
    EXPECT_EQ(tokens.accessToken, c.expected.accessToken) << c.name;
    EXPECT_EQ(tokens.idToken, c.expected.idToken) << c.name;
    EXPECT_EQ(tokens.refreshToken, c.expected.refreshToken) << c.name;
    EXPECT_EQ(tokens.email, c.expected.email) << c.name;
    EXPECT_EQ(tokens.expiresUtc, c.expected.expiresUtc) << c.name;
  }
}

TEST(ParseTokenResponse, FailuresLeaveTheTokensAlone) {
  const struct {
    std::string reply;
    std::string error;
  } cases[] = {
      {"{\"error\":\"invalid_grant\",\"error_description\":\"\"}", "invalid_grant"},
      {"{\"error\":\"invalid_grant\"}", "invalid_grant"},
      {"{\"error\":\"invalid_grant\",\"error_description\":\"AADB2C90080: The grant has "
       "expired.\"}",
       "AADB2C90080: The grant has expired."},
      // The provider's text is shown escaped and cut.
      {"{\"error\":\"x\",\"error_description\":\"a\\r\\nTervanix Bridge: b\"}",
       "a\\r\\nTervanix Bridge: b"},
      {"{\"error\":\"" + std::string(5000, 'e') + "\"}", std::string(200, 'e') + "..."},
      // An error wins over tokens in the same reply.
      {"{\"access_token\":\"a\",\"error\":\"server_error\"}", "server_error"},
      {"{\"token_type\":\"Bearer\"}", "Token response did not contain a token."},
      {"<html>Service Unavailable</html>", "Token response did not contain a token."},
      {"", "Token response did not contain a token."},
  };
  // Every rejection, from a provider error to an unparseable body, must leave accessToken and
  // expiresUtc as held; an empty or absent error_description falls back to the error code, and
  // text over 200 characters is cut to 200 plus "...".
  for (const auto& c : cases) {
    AuthTokens tokens = heldTokens();
    std::string error;
    EXPECT_FALSE(parseTokenResponse(c.reply, tokens, error)) << c.reply;
    EXPECT_EQ(error, c.error) << c.reply;
    EXPECT_EQ(tokens.accessToken, "old-access");
    EXPECT_EQ(tokens.expiresUtc, 5);
  }
}

TEST(EmailFromIdToken, ReadsTheClaimsOfThePayload) {
  // With both claims present, email wins over the first entry of emails.
  const std::string both = "{\"emails\":[\"list@example.com\"],\"email\":\"one@example.com\"}";
  const std::string list = "{\"emails\":[\"list@example.com\",\"second@example.com\"]}";
  const std::string payload = "{\"email\":\"dot@example.com\"}";
  const std::string encoded = base64Encode(payload.data(), payload.size(), true);
  const struct {
    std::string token;
    const char* email;
  } cases[] = {
      {idTokenWith(both), "one@example.com"},
      {idTokenWith(list), "list@example.com"},
      {idTokenWith("{\"emails\":[42]}"), ""},
      {idTokenWith("{\"emails\":[]}"), ""},
      {idTokenWith("{\"sub\":\"x\"}"), ""},
      {"header." + encoded, "dot@example.com"},  // one dot: the payload runs to the end
      {"no-dots-at-all", ""},
      {"", ""},
      {"a.!!!.c", ""},  // not base64
      {"a..c", ""},
  };
  // A missing claim, a non-string entry, an empty list or a payload that is not base64 each give
  // an empty string rather than a failure.
  for (const auto& c : cases) {
    EXPECT_EQ(emailFromIdToken(c.token), c.email) << c.token;
  }
}

TEST(ExchangeCode, RetryableUnlessTheProviderSaidNoWithA4xx) {
  test::TestClock clock(kNow * 1000);
  // A 400 is never retryable whatever its body; no answer, a 5xx, a 307 or a 200 without tokens
  // is. Tokens make the result ok at any status, yet a 502 carrying them stays retryable while a
  // 200 does not.
  const struct {
    test::ScriptedServer::Reply reply;
    bool ok;
    bool retryable;
    const char* error;
  } cases[] = {
      {{false, 0, ""}, false, true, "HTTPS request to "},
      {{true, 503, "Service Unavailable"}, false, true, "Token response did not contain a token."},
      {{true, 400, "Bad Request"}, false, false, "Token response did not contain a token."},
      // Not the provider's refusal: an unfollowed redirect, a portal's page.
      {{true, 307, ""}, false, true, "Token response did not contain a token."},
      {{true, 200, "<html>Sign in to the hotel Wi-Fi</html>"},
       false,
       true,
       "Token response did not contain a token."},
      {{true, 400, "{\"error\":\"invalid_grant\"}"}, false, false, "invalid_grant"},
      {{true, 500, "{\"error\":\"server_error\"}"}, false, true, "server_error"},
      // Tokens count whatever the status says.
      {{true, 502, "{\"access_token\":\"a\"}"}, true, true, ""},
      {{true, 200, "{\"access_token\":\"a\",\"expires_in\":10}"}, true, false, ""},
  };
  // A fresh server per case, so its single recorded request belongs to that case alone;
  // exchangeCode is given generation 7 and must echo it back.
  for (const auto& c : cases) {
    test::ScriptedServer server;
    server.script({c.reply});
    const AuthResult result = exchangeCode("code/1", "verifier", 7);
    EXPECT_EQ(result.kind, AuthResultKind::SignIn);
    EXPECT_EQ(result.generation, 7u);
    EXPECT_EQ(result.ok, c.ok) << c.reply.body;
    EXPECT_EQ(result.retryable, c.retryable) << c.reply.body;
    // rfind at position 0 checks that the error starts with the expected text, so the unanswered
    // case needs only the "HTTPS request to " prefix.
    EXPECT_EQ(result.error.rfind(c.error, 0), 0u) << result.error;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].host, kLoginHost);
    EXPECT_EQ(requests[0].port, kTokenPort);
    EXPECT_EQ(requests[0].path, tokenPath());
    EXPECT_EQ(requests[0].body, codeExchangeBody("code/1", "verifier"));
  }
  // Outside the loop, the full text of a transport failure: the scripted message with the login
  // host filled in.
  test::ScriptedServer unreachable;
  unreachable.script({{false, 0, ""}});
  EXPECT_EQ(exchangeCode("c", "v", 1).error,
            std::string("HTTPS request to ") + kLoginHost + " failed (12029)");
}

}  // namespace
}  // namespace tvx
