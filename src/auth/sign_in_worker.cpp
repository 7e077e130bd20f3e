/*
 * Runs one browser sign-in from start to end. It hashes the attempt's verifier into the code
 * challenge and waits for the callback. It then posts exactly one result, either the wait's error
 * or the result of redeeming the code.
 */
#include "auth/sign_in_worker.h"

#include <string>

#include "auth/auth_core.h"
#include "auth/callback_listener.h"
#include "auth/token_client.h"
#include "base/encoding.h"

namespace tvx {

void signInWorker(AuthCore& core, SignInAttempt& attempt) {
  // "" if the platform's hash fails; the provider then refuses the attempt.
  const std::string codeChallenge = sha256Base64Url(attempt.codeVerifier);
  std::string code;
  std::string error;
  if (!waitForCallback(attempt, attempt.state, codeChallenge, code, error)) {
    AuthResult result;
    result.kind = AuthResultKind::SignIn;
    result.generation = attempt.generation;
    result.error = error;
    core.postResult(result);
    return;
  }
  // Both the mark and the result carry the attempt's generation, so the core can match them to
  // this attempt.
  core.setCompleting(attempt.generation);
  core.postResult(exchangeCode(code, attempt.codeVerifier, attempt.generation));
}

}  // namespace tvx
