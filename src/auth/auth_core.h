#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "auth/auth_types.h"
#include "base/socket_io.h"

namespace tvx {

// What the sign-in controller shares with its worker threads. The controller
// and every worker it starts hold it by shared_ptr, so a worker that
// stopWorker gave up on can still finish and post into it after the
// controller (and the bridge) are gone.
//
// Lock rules: `lock` guards every field below it except `cancelRequested`,
// which is atomic. It is held only for short copies and updates, and for the
// non-blocking shutdown or close of the listening socket (so that its owner
// cannot close it in between); never across a network wait, a thread wait,
// file I/O or thread creation. Log lines may be posted while it is held: the
// log queue's lock is innermost.
class AuthCore {
 public:
  mutable std::mutex lock;
  AuthState state = AuthState::NotSignedIn;
  AuthTokens tokens;
  std::string pendingState;  // OAuth state of the running browser sign-in
  std::string codeVerifier;  // PKCE verifier of the running browser sign-in
  std::string message;       // last error or notice for the window
  std::vector<AuthResult> results;
  bool refreshInFlight = false;
  bool announcePending = false;
  uint32_t generation = 1;  // +1 on every sign-out, cancel and sign-in start
  bool refreshStarted = false;
  uint32_t lastRefreshTick = 0;  // clock().tickMillis() of the last refresh start
  // The sign-in listener while a browser sign-in waits, and which wait owns it.
  SocketHandle listenSocket = kInvalidSocket;
  uint64_t listenerOwner = 0;
  uint64_t listenerCount = 0;

  // Asks a waiting sign-in worker to stop; it notices within a second.
  std::atomic<bool> cancelRequested{false};

  // --- Worker side -------------------------------------------------------

  // Appends a result for the study thread.
  void postResult(AuthResult result);

  // The pending state, verifier and generation, in one hold of the lock.
  struct SignInRequest {
    std::string state;
    std::string codeVerifier;
    uint32_t generation = 0;
  };
  SignInRequest signInRequest() const;

  // The current tokens and generation, in one hold of the lock.
  struct TokenSnapshot {
    AuthTokens tokens;
    uint32_t generation = 0;
  };
  TokenSnapshot tokenSnapshot() const;

  // A valid code arrived: the worker is redeeming it. Only while the sign-in of
  // `generation` is still the one waiting.
  void setCompleting(uint32_t generation);

  // Publishes the listening socket so that requestCancel can wake the wait;
  // returns the ticket that releaseListener needs.
  uint64_t adoptListener(SocketHandle socket);

  // Every way out of the wait: closes the socket unless requestCancel already
  // did.
  void releaseListener(uint64_t ticket, SocketHandle socket);

  // --- Control side ------------------------------------------------------

  // Sets the cancel flag and wakes a wait on the listening socket at once.
  void requestCancel();
};

using TokenSnapshot = AuthCore::TokenSnapshot;

}  // namespace tvx
