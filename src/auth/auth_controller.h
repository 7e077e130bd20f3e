#pragma once

#include <memory>
#include <string>
#include <vector>

#include "auth/auth_core.h"
#include "auth/auth_types.h"
#include "base/worker_thread.h"

namespace tvx {

// The account sign-in: its state, tokens and window message, and at most one
// worker thread (browser sign-in or token refresh) at a time.
//
// Threads:
//  - the control thread: the study thread, which also runs the bridge window
//    (the window is created on it). It restores, applies results, schedules
//    refreshes and begins, cancels and ends sign-ins. Only it touches
//    `worker_`, and it is the only thread that starts or stops workers.
//  - the WebSocket server thread: isSignedIn only.
//  - worker threads: see AuthCore; they post results and never change the
//    signed-in state themselves.
// Lock: the one lock is AuthCore::lock, with the rules written there. Every
// method takes it for short holds of its own; stopWorker, the credential file
// and thread creation always run without it.
class AuthController {
 public:
  AuthController();
  // Cancels and stops the worker; a worker still running after the bound keeps
  // the shared core alive until it ends.
  ~AuthController();
  AuthController(const AuthController&) = delete;
  AuthController& operator=(const AuthController&) = delete;

  // --- Study thread -------------------------------------------------------

  // Once, right after the bridge was created: takes the stored sign-in.
  void restoreSignIn();
  // Moves every queued result out, in order.
  std::vector<AuthResult> takeResults();
  // Applies one taken result. A sign-in's counts only for the generation it
  // started in. A refresh's new tokens count unless the tokens it redeemed
  // were replaced meanwhile (a sign-in stored its own, a sign-out cleared
  // them), also when they come after its give-up or during a browser sign-in,
  // which keeps its state; a refresh's failure counts only while it is in
  // flight and its tokens are still held.
  void applyResult(const AuthResult& result);
  // Starts a refresh when fewer than 300 s of the access token remain (or the
  // state is Refreshing), at most one per 60 s and never while another is in
  // flight. A token request that has brought no result 65 s after its start
  // (a refresh, or the code exchange of a sign-in in Completing) is given up
  // as a retryable failure and its worker let go, so one that hangs never
  // stops the renewals for good; the next refresh then comes 60 s after the
  // give-up.
  void maybeStartRefresh();
  // A sign-in whose access token ran out with no renewal leaves SignedIn:
  // Refreshing while a refresh token is held, else NotSignedIn with "Sign in
  // expired. Please sign in again."; one log line either way. Runs on every
  // periodic step and before the window reads the state. Control thread.
  void noteExpiry();
  // True once after a sign-in completed or was restored: feeds are announced again.
  bool takeAnnouncePending();

  // Any thread: state SignedIn and an access token that has not expired.
  bool isSignedIn() const;

  // --- Window (control thread) ------------------------------------------

  // Starts a browser sign-in; false with `error` when one runs already or it
  // cannot start. A refresh still running is let go without waiting, but its
  // tokens still count (applyResult); no result of an earlier sign-in does.
  bool beginSignIn(std::string& error);
  void cancelSignIn();
  void signOut();
  AuthState state() const;
  std::string email() const;
  std::string message() const;

  // --- Workers and shutdown ----------------------------------------------

  void postResult(AuthResult result);
  // Cancels the browser sign-in started last, waking its wait (any thread).
  void requestCancel();
  // Cancels the worker and waits up to 5 s for it; one that outlives the wait
  // is left to finish on its own. Control thread, never with the lock held.
  void stopWorker();

 private:
  void stopWorker(uint32_t waitMs);
  void applySignInResult(const AuthResult& result);
  void applyRefreshResult(const AuthResult& result);
  void giveUpOverdueRequests();
  // Lets the worker finish on its own, cancelled, without waiting for it.
  void abandonWorker();
  bool startRefreshWorker(const RefreshRequest& request);

  std::shared_ptr<AuthCore> core_;
  WorkerThread worker_;  // control thread only
};

// Where beginSignIn takes its state and verifier from: randomBase64Url unless a
// test installed another (nullptr restores it).
using RandomTokenSource = std::string (*)(uint64_t byteCount);
void setRandomTokenSourceForTesting(RandomTokenSource source);

}  // namespace tvx
