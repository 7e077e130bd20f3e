// Feeds arbitrary bytes to the reading of the token endpoint's answer, as the
// identity provider, or whatever answers in its place, may send them: the
// reply as parseTokenResponse reads it, and the same bytes as an id token.
// A reply either fails with a reason fit to show and leaves the tokens as they
// were, or gives a usable token set; no token read may outgrow the reply.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "auth/auth_types.h"
#include "auth/token_client.h"
#include "base/clock.h"
#include "base/outside_text.h"

namespace {

void check(bool condition) {
  if (!condition)
    std::abort();
}

// The provider's error text as the user sees it: escaped and cut, so that it
// can never break a log line.
bool shownText(const std::string& text) {
  if (text.empty() || text.size() > tvx::kOutsideTextMaxBytes + 3)
    return false;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      return false;
  }
  return true;
}

bool sameTokens(const tvx::AuthTokens& a, const tvx::AuthTokens& b) {
  return a.accessToken == b.accessToken && a.idToken == b.idToken &&
         a.refreshToken == b.refreshToken && a.email == b.email && a.expiresUtc == b.expiresUtc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string reply(reinterpret_cast<const char*>(data), size);

  check(tvx::emailFromIdToken(reply).size() <= reply.size());

  // The set a refresh starts from: what the reply lacks must stay.
  tvx::AuthTokens before;
  before.accessToken = "old-access";
  before.idToken = "old.id.token";
  before.refreshToken = "old-refresh";
  before.email = "old@example.com";
  before.expiresUtc = 1;
  tvx::AuthTokens tokens = before;
  std::string error = "stale";
  const int64_t now = tvx::nowSeconds();
  if (!tvx::parseTokenResponse(reply, tokens, error)) {
    check(error == "Token response did not contain a token." || shownText(error));
    check(sameTokens(tokens, before));
    return 0;
  }
  check(error.empty());
  check(!tokens.accessToken.empty() || !tokens.idToken.empty());
  check(tokens.accessToken.size() <= reply.size() && tokens.idToken.size() <= reply.size());
  // A new refresh token or e-mail comes from the reply; else the old one stays.
  check(tokens.refreshToken == before.refreshToken ||
        (!tokens.refreshToken.empty() && tokens.refreshToken.size() <= reply.size()));
  check(tokens.email == before.email ||
        (!tokens.email.empty() && tokens.email.size() <= reply.size()));
  // At least a second and at most a 32-bit count of seconds ahead.
  check(tokens.expiresUtc > now && tokens.expiresUtc <= tvx::nowSeconds() + INT32_MAX);
  return 0;
}
