#pragma once

#include <cstdint>
#include <string>

#include "auth/identity_provider_config.h"

namespace tvx {

// The identity provider: an Azure AD B2C tenant with a custom sign-up/sign-in
// policy. Host, directory, client and redirect URI come from the build.
inline constexpr char kLoginHost[] = TVX_LOGIN_HOST;
inline constexpr uint16_t kTokenPort = TVX_TOKEN_PORT;
inline constexpr char kTenantDomain[] = TVX_TENANT_DOMAIN;
inline constexpr char kClientId[] = TVX_CLIENT_ID;
inline constexpr char kRedirectUri[] = TVX_REDIRECT_URI;
inline constexpr char kPolicy[] = "B2C_1A_susi_deeplink";
inline constexpr char kScope[] = "openid profile email offline_access";
inline constexpr char kUserAgent[] = "Tervanix-SierraBridge/2.0";

// "/<tenant directory>/<policy>/oauth2/v2.0": the prefix of both endpoints.
std::string authorityPath();

// Path of the token endpoint on kLoginHost:kTokenPort.
std::string tokenPath();

// The full address the browser opens to sign in (authorization code request
// with PKCE S256).
std::string authorizeAddress(const std::string& state, const std::string& codeChallenge);

}  // namespace tvx
