#include "auth/callback_listener.h"

#include <chrono>

#include "auth/auth_core.h"
#include "auth/browser_launcher.h"
#include "auth/callback_request.h"
#include "auth/identity_provider.h"
#include "base/clock.h"
#include "base/text.h"

namespace tvx {
namespace {

constexpr uint32_t kSignInTimeoutMs = 300000;
constexpr int kPollMs = 1000;
constexpr int kReceiveTimeoutMs = 5000;
constexpr char kCancelled[] = "Sign in cancelled.";

bool deadlinePassed(uint32_t deadline) {
  // Modulo 2^32, so the comparison survives the tick counter's wrap.
  return static_cast<int32_t>(deadline - clock().tickMillis()) <= 0;
}

// Reads until the head is whole, the peer closes or fails, 64 KiB are held, or
// nothing came for five seconds. The wait is cut into one-second slices so
// that a slow or silent local client can hold the sign-in past neither a
// cancel nor the deadline.
std::string readRequestHead(AuthCore& core, LoopbackSocket connection, uint32_t deadline) {
  setReceiveTimeout(connection, kReceiveTimeoutMs);
  std::string head;
  char buffer[4096];
  int idleMs = 0;
  while (!requestHeadDone(head) && !core.cancelRequested.load() && !deadlinePassed(deadline)) {
    const int ready = waitSocketReadable(connection, kPollMs);
    if (ready < 0)
      break;
    if (ready == 0) {
      idleMs += kPollMs;
      if (idleMs >= kReceiveTimeoutMs)
        break;
      continue;
    }
    const int got = receiveFromSocket(connection, buffer, sizeof buffer);
    if (got <= 0)
      break;
    head.append(buffer, static_cast<size_t>(got));
    idleMs = 0;
  }
  return head;
}

// Everything between opening the browser and the callback, with the listener
// already published in `core`.
bool serveCallback(AuthCore& core, LoopbackSocket listener, const std::string& state,
                   const std::string& codeChallenge, std::string& code, std::string& error) {
  // A cancel that came before the browser opened keeps it closed.
  if (core.cancelRequested.load()) {
    error = kCancelled;
    return false;
  }
  if (!browserLauncher().open(authorizeAddress(state, codeChallenge))) {
    error = "Could not open the web browser for sign in.";
    return false;
  }
  const uint32_t deadline = clock().tickMillis() + kSignInTimeoutMs;
  for (;;) {
    if (core.cancelRequested.load()) {
      error = kCancelled;
      return false;
    }
    if (deadlinePassed(deadline)) {
      error = "Authentication timed out. Please try again.";
      return false;
    }
    const int ready = waitSocketReadable(listener, kPollMs);
    if (ready < 0) {
      error = kCancelled;
      return false;
    }
    if (ready == 0)
      continue;
    const LoopbackSocket connection = acceptLoopbackConnection(listener);
    if (connection == kNoLoopbackSocket)
      continue;
    const std::string target = requestTarget(readRequestHead(core, connection, deadline));
    if (core.cancelRequested.load()) {
      closeLoopbackSocket(connection);
      continue;  // reported at the top of the loop
    }
    if (!isCallbackTarget(target)) {
      sendOnce(connection, kNotFoundReply);
      closeLoopbackSocket(connection);
      continue;
    }
    const CallbackOutcome outcome = judgeCallback(target, state);
    sendCallbackPage(connection, outcome.codeReceived);
    closeLoopbackSocket(connection);
    if (!outcome.ok) {
      error = outcome.error;
      return false;
    }
    code = outcome.code;
    return true;
  }
}

}  // namespace

bool waitForCallback(AuthCore& core, const std::string& state, const std::string& codeChallenge,
                     std::string& code, std::string& error) {
  code.clear();
  error.clear();
  SocketLibraryScope sockets;
  const ListenAttempt attempt = listenOnLoopback(kCallbackPort);
  if (!attempt.socketCreated) {
    error = "socket() failed";
    return false;
  }
  if (attempt.socket == kNoLoopbackSocket) {
    if (isPortInUseError(attempt.errorCode)) {
      error = formatString(
          "Port %u is in use (is the Tervanix desktop app signing in?). Close it and try again.",
          static_cast<unsigned>(kCallbackPort));
    } else {
      error = "Could not start the sign in listener: " + socketErrorText(attempt.errorCode);
    }
    return false;
  }
  const uint64_t ticket = core.adoptListener(attempt.socket);
  const bool ok = serveCallback(core, attempt.socket, state, codeChallenge, code, error);
  core.releaseListener(ticket, attempt.socket);
  return ok;
}

void sendCallbackPage(LoopbackSocket connection, bool success) {
  sendOnce(connection, callbackPageReply(success));
  shutdownSending(connection);
  // Bounded in time as a whole: a client that keeps sending cannot hold the
  // worker here.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  char buffer[256];
  while (std::chrono::steady_clock::now() < giveUp) {
    const int ready = waitSocketReadable(connection, kPollMs);
    if (ready < 0)
      break;
    if (ready > 0 && receiveFromSocket(connection, buffer, sizeof buffer) <= 0)
      break;
  }
}

}  // namespace tvx
