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
  std::erase_if(results,
                [](const AuthResult& result) { return result.kind == AuthResultKind::SignIn; });
}

void SignInAttempt::cancel() {
  cancelled_.store(true);
  std::lock_guard<std::mutex> hold(lock_);
  if (listener_ != kInvalidSocket && !listenerClosed_ && interruptListener(listener_))
    listenerClosed_ = true;
}

void SignInAttempt::adoptListener(SocketHandle socket) {
  std::lock_guard<std::mutex> hold(lock_);
  listener_ = socket;
  listenerClosed_ = false;
}

void SignInAttempt::releaseListener() {
  SocketHandle toClose = kInvalidSocket;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!listenerClosed_)
      toClose = listener_;
    listener_ = kInvalidSocket;
    listenerClosed_ = false;
  }
  if (toClose != kInvalidSocket)
    closeSocket(toClose);
}

SocketHandle SignInAttempt::listener() const {
  std::lock_guard<std::mutex> hold(lock_);
  return listenerClosed_ ? kInvalidSocket : listener_;
}

}  // namespace tvx
