#include "auth/token_client.h"

#include <cstdint>
#include <cstdlib>
#include <utility>

#include "auth/auth_core.h"
#include "auth/https_post.h"
#include "auth/identity_provider.h"
#include "base/clock.h"
#include "base/encoding.h"
#include "base/outside_text.h"
#include "base/text.h"
#include "json/field_reader.h"

namespace tvx {
namespace {

constexpr int64_t kDefaultLifetimeSeconds = 3600;

// expires_in as the token endpoint sent it; a missing, unreadable or
// non-positive value means one hour.
int64_t lifetimeSeconds(const std::string& text) {
  if (text.empty())
    return kDefaultLifetimeSeconds;
  char* end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 10);
  if (end == text.c_str())
    return kDefaultLifetimeSeconds;
  if (value > INT32_MAX)
    value = INT32_MAX;
  return value < 1 ? kDefaultLifetimeSeconds : value;
}

// One POST to the token endpoint, made into a result of `kind`.
AuthResult redeem(AuthResultKind kind, const std::string& body, AuthTokens startingTokens) {
  AuthResult result;
  result.kind = kind;
  uint32_t status = 0;
  std::string response;
  if (!httpsClient().post(kLoginHost, kTokenPort, tokenPath(), body, status, response,
                          result.error)) {
    result.retryable = true;
    return result;
  }
  result.retryable = status >= 500;
  if (parseTokenResponse(response, startingTokens, result.error)) {
    result.tokens = startingTokens;
    result.ok = true;
  } else if (status < 400) {
    // Only a 4xx is the provider saying no. A redirect we did not follow or a
    // page from something in between (a proxy, a captive portal) must not end
    // the sign-in and delete the stored tokens: the next attempt may get through.
    result.retryable = true;
  }
  return result;
}

}  // namespace

std::string codeExchangeBody(const std::string& code, const std::string& codeVerifier) {
  return "grant_type=authorization_code&client_id=" + urlEncode(kClientId) +
         "&code=" + urlEncode(code) + "&redirect_uri=" + urlEncode(kRedirectUri) +
         "&scope=" + urlEncode(kScope) + "&code_verifier=" + urlEncode(codeVerifier);
}

std::string refreshBody(const std::string& refreshToken) {
  return "grant_type=refresh_token&client_id=" + urlEncode(kClientId) +
         "&refresh_token=" + urlEncode(refreshToken) + "&scope=" + urlEncode(kScope);
}

bool parseTokenResponse(const std::string& response, AuthTokens& tokens, std::string& error) {
  error.clear();
  const std::string errorCode = getStringField(response, "error");
  if (!errorCode.empty()) {
    // The provider's words go into a log line and the window as they are
    // shown to the user: escaped and cut, whatever the reply held.
    const std::string description = getStringField(response, "error_description");
    error = escapeOutsideText(description.empty() ? errorCode : description);
    return false;
  }
  const std::string accessToken = getStringField(response, "access_token");
  const std::string idToken = getStringField(response, "id_token");
  if (accessToken.empty() && idToken.empty()) {
    error = "Token response did not contain a token.";
    return false;
  }
  const int64_t lifetime = lifetimeSeconds(getStringField(response, "expires_in"));
  tokens.accessToken = accessToken;
  tokens.idToken = idToken;
  const std::string refreshToken = getStringField(response, "refresh_token");
  if (!refreshToken.empty())
    tokens.refreshToken = refreshToken;
  tokens.expiresUtc = nowSeconds() + lifetime;
  const std::string email = emailFromIdToken(idToken);
  if (!email.empty())
    tokens.email = email;
  return true;
}

std::string emailFromIdToken(const std::string& idToken) {
  const size_t firstDot = idToken.find('.');
  if (firstDot == std::string::npos)
    return std::string();
  const size_t secondDot = idToken.find('.', firstDot + 1);
  const size_t length =
      secondDot == std::string::npos ? std::string::npos : secondDot - firstDot - 1;
  const std::string payload = base64DecodeToString(idToken.substr(firstDot + 1, length));
  if (payload.empty())
    return std::string();
  std::string email = getStringField(payload, "email");
  if (email.empty())
    email = getFirstArrayString(payload, "emails");
  return email;
}

AuthResult exchangeCode(const std::string& code, const std::string& codeVerifier,
                        uint32_t generation) {
  AuthResult result =
      redeem(AuthResultKind::SignIn, codeExchangeBody(code, codeVerifier), AuthTokens());
  result.generation = generation;
  return result;
}

void refreshWorker(AuthCore& core, const RefreshRequest& request) {
  // Starting from the redeemed set keeps the refresh token and e-mail when the
  // reply brings no new ones.
  AuthResult result =
      redeem(AuthResultKind::Refresh, refreshBody(request.tokens.refreshToken), request.tokens);
  result.refreshNumber = request.number;
  result.tokensVersion = request.tokensVersion;
  core.postResult(std::move(result));
}

}  // namespace tvx
