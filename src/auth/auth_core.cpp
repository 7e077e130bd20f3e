/*
 * Implements the sign-in core's locked result queue, the step into Completing, cancel routing and
 * the end of a sign-in generation, plus one attempt's listener bookkeeping. Workers post results
 * and mark Completing under the core's lock. A cancel copies the attempt out under that lock and
 * interrupts its sockets only after letting it go. The attempt's worker publishes its listeners,
 * and on the way out closes them unless a cancel reported them closed.
 */
#include "auth/auth_core.h"

#include <utility>

#include "base/clock.h"

namespace tvx {

void AuthCore::postResult(AuthResult result) {
  std::lock_guard<std::mutex> hold(lock);
  results.push_back(std::move(result));
}

void AuthCore::setCompleting(uint32_t attemptGeneration) {
  const uint32_t now = clock().tickMillis();
  std::lock_guard<std::mutex> hold(lock);
  // A worker of an older generation, or one whose sign-in has already left WaitingForBrowser,
  // changes nothing.
  if (generation == attemptGeneration && state == AuthState::WaitingForBrowser) {
    state = AuthState::Completing;
    completingSinceTick = now;
  }
}

void AuthCore::requestCancel() {
  std::shared_ptr<SignInAttempt> current;
  {
    std::lock_guard<std::mutex> hold(lock);
    current = attempt;
  }
  if (current)  // after the core's lock is let go: never two locks at once
    current->cancel();
}

void AuthCore::endSignInGeneration() {
  ++generation;
  // Refresh results survive: a queue of [SignIn, Refresh] becomes [Refresh].
  std::erase_if(results,
                [](const AuthResult& result) { return result.kind == AuthResultKind::SignIn; });
}

void SignInAttempt::cancel() {
  // The flag is set outside lock_, so cancelled() reads true without waiting for the lock.
  cancelled_.store(true);
  std::lock_guard<std::mutex> hold(lock_);
  // A repeated cancel does not touch sockets already reported closed.
  if (listenersClosed_)
    return;
  for (const SocketHandle socket : listeners_)
    listenersClosed_ = interruptListener(socket);
}

void SignInAttempt::adoptListeners(std::vector<SocketHandle> sockets) {
  std::lock_guard<std::mutex> hold(lock_);
  listeners_ = std::move(sockets);
  listenersClosed_ = false;
}

void SignInAttempt::releaseListeners() {
  std::vector<SocketHandle> toClose;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!listenersClosed_)
      toClose = listeners_;
    listeners_.clear();
    listenersClosed_ = false;
  }
  // The sockets are closed after lock_ is let go, keeping it a leaf.
  for (const SocketHandle socket : toClose)
    closeSocket(socket);
}

std::vector<SocketHandle> SignInAttempt::listeners() const {
  std::lock_guard<std::mutex> hold(lock_);
  return listenersClosed_ ? std::vector<SocketHandle>() : listeners_;
}

}  // namespace tvx
