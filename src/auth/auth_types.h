#pragma once

#include <cstdint>
#include <string>

namespace tvx {

// Where the account's sign-in stands. The numbers are part of the interface.
enum class AuthState : int32_t {
  NotSignedIn = 0,
  WaitingForBrowser = 1,
  Completing = 2,
  SignedIn = 3,
  Refreshing = 4,
  Failed = 5,
};

// The token set of a sign-in, as kept in memory and in the credential file.
struct AuthTokens {
  std::string accessToken;
  std::string idToken;
  std::string refreshToken;  // empty when none was issued
  std::string email;         // may be empty
  int64_t expiresUtc = 0;    // access token expiry, seconds since 1970 UTC; 0 = unknown
};

enum class AuthResultKind : int32_t { SignIn = 0, Refresh = 1 };

// The outcome of one sign-in or refresh attempt, handed from its worker thread
// to the study thread through the controller's queue.
struct AuthResult {
  AuthResultKind kind = AuthResultKind::SignIn;
  bool ok = false;
  // Worth another try: no HTTP answer at all, or a status of 500 or above.
  bool retryable = false;
  // A sign-in's: the controller's generation when it started; results of an
  // older generation belong to a cancelled sign-in or a sign-out and are dropped.
  uint32_t generation = 0;
  // A refresh's: its number and the version of the tokens it redeemed (see
  // AuthCore). Its new tokens are kept while that version is still held.
  uint32_t refreshNumber = 0;
  uint32_t tokensVersion = 0;
  AuthTokens tokens;  // when ok
  std::string error;  // when not ok
};

}  // namespace tvx
