#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "auth/auth_types.h"
#include "base/socket_io.h"

namespace tvx {

// One browser sign-in: its cancel flag and its listening sockets. The
// controller makes one for every sign-in it starts and shares it with that
// attempt's worker only. A cancel is never taken back, so a worker that was
// let go (still inside the browser launch, say) stays cancelled whatever later
// sign-ins do, and it never sees another attempt's socket: the listener it
// waits on are its own, closed by nobody else while it may still use them.
//
// Its lock guards the listeners alone and is a leaf: nothing else is taken while
// it is held, and it is never taken while another lock is held.
class SignInAttempt {
 public:
  // What the worker signs in with, fixed when the sign-in starts: a worker
  // that runs late never picks up a later sign-in's values.
  SignInAttempt(std::string oauthState, std::string verifier, uint32_t attemptGeneration)
      : state(std::move(oauthState)),
        codeVerifier(std::move(verifier)),
        generation(attemptGeneration) {}
  SignInAttempt(const SignInAttempt&) = delete;
  SignInAttempt& operator=(const SignInAttempt&) = delete;

  const std::string state;         // OAuth state (43 characters)
  const std::string codeVerifier;  // PKCE verifier (64 characters)
  const uint32_t generation;       // the controller's, when the sign-in started

  // Asks the attempt's wait to stop and wakes it at once: on POSIX the
  // listeners are shut down (their owner still closes them), on Windows they
  // are closed, which is the only way to wake a wait on them there.
  void cancel();
  bool cancelled() const { return cancelled_.load(); }

  // --- The attempt's own worker ------------------------------------------

  // Publishes the listening sockets (127.0.0.1's, and ::1's where the machine
  // has IPv6) so that cancel can wake the wait on them.
  void adoptListeners(std::vector<SocketHandle> sockets);
  // Every way out of the wait: closes the sockets unless cancel already did.
  void releaseListeners();
  // The listeners for the next wait; none once a cancel closed them, so a
  // handle value that may since belong to someone else is never used.
  std::vector<SocketHandle> listeners() const;

 private:
  std::atomic<bool> cancelled_{false};
  mutable std::mutex lock_;
  std::vector<SocketHandle> listeners_;
  bool listenersClosed_ = false;
};

// What the sign-in controller shares with its worker threads. The controller
// and every worker it starts hold it by shared_ptr, so a worker that
// stopWorker gave up on can still finish and post into it after the
// controller (and the bridge) are gone.
//
// Lock rules: `lock` guards every field below it. It is held only for short
// copies and updates; never across a network wait, a thread wait, file I/O or
// thread creation, and never together with an attempt's lock. Log lines may
// be posted while it is held: the log queue's lock is innermost.
class AuthCore {
 public:
  mutable std::mutex lock;
  AuthState state = AuthState::NotSignedIn;
  AuthTokens tokens;
  // +1 whenever `tokens` is replaced: restored, stored from a sign-in or a
  // refresh, or cleared. A refresh's new tokens are stored only while the
  // version it redeemed is still held, however late they come: a provider
  // that rotates refresh tokens may have used up the one redeemed, and
  // revokes the whole sign-in when it comes back.
  uint32_t tokensVersion = 0;
  std::string pendingState;  // OAuth state of the running browser sign-in
  std::string codeVerifier;  // PKCE verifier of the running browser sign-in
  std::string message;       // last error or notice for the window
  std::vector<AuthResult> results;
  // The refresh numbered `refreshNumber` runs: neither answered nor given up,
  // and its tokens not replaced by a sign-in or sign-out. Starting a browser
  // sign-in leaves it running: its answer still counts, and no second refresh
  // sends the same refresh token meanwhile.
  bool refreshInFlight = false;
  uint32_t refreshNumber = 0;  // +1 on every refresh start
  bool announcePending = false;
  // +1 on every sign-out, cancel and sign-in start; a sign-in's result of an
  // older generation is dropped.
  uint32_t generation = 1;
  bool refreshStarted = false;
  // clock().tickMillis() of the last refresh start, or of the give-up of one
  // that went unanswered: the next one waits 60 s from it.
  uint32_t lastRefreshTick = 0;
  uint32_t completingSinceTick = 0;  // when the code exchange of a sign-in started
  // The browser sign-in started last; a cancel reaches it through here.
  std::shared_ptr<SignInAttempt> attempt;

  // --- Worker side -------------------------------------------------------

  // Appends a result for the study thread.
  void postResult(AuthResult result);

  // A valid code arrived: the worker is redeeming it. Only while the sign-in of
  // `generation` is still the one waiting.
  void setCompleting(uint32_t generation);

  // --- Control side ------------------------------------------------------

  // Cancels the browser sign-in started last, if any (any thread).
  void requestCancel();
  // Caller holds `lock`. Raises the generation and drops the sign-in results
  // still queued: none of them may land after this. Refresh results stay.
  void endSignInGeneration();
};

// What a refresh worker redeems, fixed when the controller starts it.
struct RefreshRequest {
  AuthTokens tokens;
  uint32_t number = 0;
  uint32_t tokensVersion = 0;
};

}  // namespace tvx
