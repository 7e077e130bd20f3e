#include "auth/auth_core.h"

#include <utility>

namespace tvx {

void AuthCore::postResult(AuthResult result) {
  std::lock_guard<std::mutex> hold(lock);
  results.push_back(std::move(result));
}

AuthCore::SignInRequest AuthCore::signInRequest() const {
  std::lock_guard<std::mutex> hold(lock);
  return SignInRequest{pendingState, codeVerifier, generation};
}

AuthCore::TokenSnapshot AuthCore::tokenSnapshot() const {
  std::lock_guard<std::mutex> hold(lock);
  return TokenSnapshot{tokens, generation};
}

void AuthCore::setCompleting(uint32_t attemptGeneration) {
  std::lock_guard<std::mutex> hold(lock);
  if (generation == attemptGeneration && state == AuthState::WaitingForBrowser)
    state = AuthState::Completing;
}

uint64_t AuthCore::adoptListener(SocketHandle socket) {
  std::lock_guard<std::mutex> hold(lock);
  listenSocket = socket;
  listenerOwner = ++listenerCount;
  return listenerOwner;
}

void AuthCore::releaseListener(uint64_t ticket, SocketHandle socket) {
  bool stillOurs;
  {
    std::lock_guard<std::mutex> hold(lock);
    stillOurs = listenSocket == socket && listenerOwner == ticket;
    if (stillOurs)
      listenSocket = kInvalidSocket;
  }
  if (stillOurs)
    closeSocket(socket);
}

void AuthCore::requestCancel() {
  cancelRequested.store(true);
  std::lock_guard<std::mutex> hold(lock);
  if (listenSocket != kInvalidSocket && interruptListener(listenSocket))
    listenSocket = kInvalidSocket;
}

}  // namespace tvx
