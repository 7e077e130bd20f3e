#pragma once

#include <vector>

namespace tvx {

struct AuthResult {};

// The account sign-in. Until sign-in lands this is only its interface: nothing
// is restored and the account is never signed in, so nothing is relayed.
class AuthController {
 public:
  void restoreSignIn() {}
  std::vector<AuthResult> takeResults() { return {}; }
  void applyResult(const AuthResult&) {}
  void maybeStartRefresh() {}
  bool takeAnnouncePending() { return false; }
  bool isSignedIn() const { return false; }
  void requestCancel() {}
  void stopWorker() {}
};

}  // namespace tvx
