#pragma once

#include <cstdint>
#include <string>

#include "auth/auth_types.h"

namespace tvx {

class AuthCore;
struct RefreshRequest;

// Form bodies for the token endpoint; every value is percent-encoded.
std::string codeExchangeBody(const std::string& code, const std::string& codeVerifier);
std::string refreshBody(const std::string& refreshToken);

// Fills `tokens` from a token endpoint reply, whatever its HTTP status: an
// "error" field fails, a reply without access and id token fails, anything
// else succeeds. A reply without a refresh token or an id token without an
// e-mail keeps the values already in `tokens`. On false `tokens` is untouched.
bool parseTokenResponse(const std::string& response, AuthTokens& tokens, std::string& error);

// The "email" claim of the id token's payload, else the first of its "emails";
// "" when neither is there. The token's signature is not checked: the module
// only shows the address, it grants nothing on it.
std::string emailFromIdToken(const std::string& idToken);

// Redeems the authorization code of a browser sign-in (sign-in worker thread).
AuthResult exchangeCode(const std::string& code, const std::string& codeVerifier,
                        uint32_t generation);

// Body of the refresh worker thread: one attempt to redeem the refresh token of
// `request`; the outcome, stamped with its number and tokens version, is
// posted to `core`.
void refreshWorker(AuthCore& core, const RefreshRequest& request);

}  // namespace tvx
