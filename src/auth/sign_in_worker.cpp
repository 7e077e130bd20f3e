#include "auth/sign_in_worker.h"

#include <string>

#include "auth/auth_core.h"
#include "auth/callback_listener.h"
#include "auth/token_client.h"
#include "base/encoding.h"

namespace tvx {

void signInWorker(AuthCore& core) {
  const AuthCore::SignInRequest request = core.signInRequest();
  // "" if the platform's hash fails; the provider then refuses the request.
  const std::string codeChallenge = sha256Base64Url(request.codeVerifier);
  std::string code;
  std::string error;
  if (!waitForCallback(core, request.state, codeChallenge, code, error)) {
    AuthResult result;
    result.kind = AuthResultKind::SignIn;
    result.generation = request.generation;
    result.error = error;
    core.postResult(result);
    return;
  }
  core.setCompleting(request.generation);
  core.postResult(exchangeCode(code, request.codeVerifier, request.generation));
}

}  // namespace tvx
