// e2e_sign_in: signs in the way the bridge window's Sign In button does (the
// system browser, the loopback callback, the token endpoint) and leaves the
// stored sign-in behind, for end-to-end tests that need a real one.
//
//   e2e_sign_in [--expired]
//
// --expired stores the sign-in with its access token already expired, so that
// the next bridge to start refreshes it before it may relay.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "auth/auth_controller.h"
#include "auth/credential_store.h"
#include "base/log_queue.h"

namespace {

void printLog() {
  tvx::drainLogToHost([](void*, const char* text, int) { std::printf("log: %s\n", text); },
                      nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  const bool expired = argc == 2 && std::strcmp(argv[1], "--expired") == 0;
  if (argc > 2 || (argc == 2 && !expired)) {
    std::fprintf(stderr, "usage: e2e_sign_in [--expired]\n");
    return 2;
  }
  tvx::AuthController controller;
  std::string error;
  if (!controller.beginSignIn(error)) {
    std::fprintf(stderr, "e2e_sign_in: %s\n", error.c_str());
    return 1;
  }
  for (int waited = 0; waited < 60000; waited += 50) {
    for (const tvx::AuthResult& result : controller.takeResults())
      controller.applyResult(result);
    printLog();
    if (controller.isSignedIn()) {
      if (expired) {
        tvx::AuthTokens tokens;
        if (!tvx::loadCredentials(tokens, error))
          break;
        tokens.expiresUtc = 946684800;  // 2000-01-01
        if (!tvx::saveCredentials(tokens))
          break;
      }
      std::printf("signed in as %s\n", controller.email().c_str());
      return 0;
    }
    if (controller.state() == tvx::AuthState::Failed)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  printLog();
  std::fprintf(stderr, "e2e_sign_in: not signed in: %s\n", controller.message().c_str());
  return 1;
}
