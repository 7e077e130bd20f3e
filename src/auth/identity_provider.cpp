#include "auth/identity_provider.h"

#include "base/text.h"

namespace tvx {

std::string authorityPath() {
  return std::string("/") + kTenantDomain + "/" + kPolicy + "/oauth2/v2.0";
}

std::string tokenPath() {
  return authorityPath() + "/token";
}

std::string authorizeAddress(const std::string& state, const std::string& codeChallenge) {
  // The port is left out when it is HTTPS's own, as the production address has it.
  std::string origin = std::string("https://") + kLoginHost;
  if (kTokenPort != 443)
    origin += formatString(":%u", static_cast<unsigned>(kTokenPort));
  return origin + authorityPath() +
         "/authorize?response_type=code&client_id=" + urlEncode(kClientId) +
         "&redirect_uri=" + urlEncode(kRedirectUri) + "&scope=" + urlEncode(kScope) +
         "&state=" + urlEncode(state) + "&code_challenge=" + urlEncode(codeChallenge) +
         "&code_challenge_method=S256";
}

}  // namespace tvx
