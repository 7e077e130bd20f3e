/*
 * Pins the provider endpoints built from the compile-time tenant, client and redirect constants,
 * and the exact authorize address with every parameter in order.
 */
#include "auth/identity_provider.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace tvx {
namespace {

std::string origin() {
  std::string text = std::string("https://") + kLoginHost;
  if (kTokenPort != 443)
    text += ":" + std::to_string(kTokenPort);
  return text;
}

TEST(IdentityProvider, EndpointsLiveUnderTheTenantsPolicy) {
  EXPECT_EQ(authorityPath(),
            std::string("/") + kTenantDomain + "/B2C_1A_susi_deeplink/oauth2/v2.0");
  EXPECT_EQ(tokenPath(), authorityPath() + "/token");
  EXPECT_EQ(std::string(kClientId).size(), 36u);
  EXPECT_EQ(std::string(kRedirectUri).rfind("https://", 0), 0u);
}

TEST(IdentityProvider, AuthorizeAddressCarriesEveryParameterInOrder) {
  // The state and challenge are pasted in unencoded, so these use only characters that need no
  // percent-encoding.
  const std::string state(43, 'S');
  const std::string challenge = "abc-_DEF123";
  EXPECT_EQ(authorizeAddress(state, challenge),
            origin() + authorityPath() + "/authorize?response_type=code&client_id=" + kClientId +
                "&redirect_uri=" + urlEncode(kRedirectUri) +
                "&scope=openid%20profile%20email%20offline_access&state=" + state +
                "&code_challenge=" + challenge + "&code_challenge_method=S256");
  // The redirect URI travels encoded: no raw ':' or '/' after the query starts.
  const std::string address = authorizeAddress(state, challenge);
  // No '/' turns up from the '?' onward, so every slash of the redirect URI was percent-encoded.
  EXPECT_EQ(address.find('/', address.find('?')), std::string::npos);
}

}  // namespace
}  // namespace tvx
