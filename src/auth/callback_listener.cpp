#include "auth/callback_listener.h"

#include <chrono>
#include <vector>

#include "auth/auth_core.h"
#include "auth/browser_launcher.h"
#include "auth/callback_request.h"
#include "auth/identity_provider.h"
#include "base/clock.h"
#include "base/loopback_listener.h"
#include "base/text.h"

namespace tvx {
namespace {

constexpr uint32_t kSignInTimeoutMs = 300000;
constexpr uint32_t kPollMs = 1000;
constexpr uint32_t kReceiveTimeoutMs = 5000;
constexpr int kListenBacklog = 4;
constexpr char kCancelled[] = "Sign in cancelled.";

// 1 readable, 0 the time passed, -1 the wait failed (for the listener: it
// was closed under the wait by a cancel).
int waitOneReadable(SocketHandle socket, uint32_t timeoutMs) {
  std::vector<bool> readable;
  return waitReadable({socket}, timeoutMs, readable);
}

// One recv: the byte count, 0 for nothing yet, -1 when the peer closed or
// the connection failed.
long receiveAvailable(SocketHandle socket, char* buffer, size_t size) {
  int error = 0;
  const long got = receiveSome(socket, buffer, size, error);
  if (got < 0 && isWouldBlock(error))
    return 0;
  return got > 0 ? got : -1;
}

// The replies are small: one send into a fresh connection's 1 MiB buffer
// takes them whole.
void sendReply(SocketHandle socket, const std::string& bytes) {
  int error = 0;
  sendSome(socket, bytes.data(), bytes.size(), error);
}

bool deadlinePassed(uint32_t deadline) {
  // Modulo 2^32, so the comparison survives the tick counter's wrap.
  return static_cast<int32_t>(deadline - clock().tickMillis()) <= 0;
}

// Reads until the head is whole, the peer closes or fails, 64 KiB are held, or
// nothing came for five seconds. The wait is cut into one-second slices so
// that a slow or silent local client can hold the sign-in past neither a
// cancel nor the deadline.
std::string readRequestHead(const SignInAttempt& attempt, SocketHandle connection,
                            uint32_t deadline) {
  std::string head;
  char buffer[4096];
  uint32_t idleMs = 0;
  while (!requestHeadDone(head) && !attempt.cancelled() && !deadlinePassed(deadline)) {
    const int ready = waitOneReadable(connection, kPollMs);
    if (ready < 0)
      break;
    if (ready == 0) {
      idleMs += kPollMs;
      if (idleMs >= kReceiveTimeoutMs)
        break;
      continue;
    }
    const long got = receiveAvailable(connection, buffer, sizeof buffer);
    if (got < 0)
      break;
    head.append(buffer, static_cast<size_t>(got));
    if (got > 0)
      idleMs = 0;
  }
  return head;
}

// Everything between opening the browser and the callback, with the listener
// already published in `attempt`.
bool serveCallback(SignInAttempt& attempt, const std::string& state,
                   const std::string& codeChallenge, std::string& code, std::string& error) {
  // A cancel that came before the browser opened keeps it closed.
  if (attempt.cancelled()) {
    error = kCancelled;
    return false;
  }
  if (!browserLauncher().open(authorizeAddress(state, codeChallenge))) {
    error = "Could not open the web browser for sign in.";
    return false;
  }
  const uint32_t deadline = clock().tickMillis() + kSignInTimeoutMs;
  for (;;) {
    // Checked before every wait: the launch above can take long, and a cancel
    // that came meanwhile may have closed the listener, whose handle value a
    // later sign-in's listener may then carry.
    const SocketHandle listener = attempt.listener();
    if (attempt.cancelled() || listener == kInvalidSocket) {
      error = kCancelled;
      return false;
    }
    if (deadlinePassed(deadline)) {
      error = "Authentication timed out. Please try again.";
      return false;
    }
    const int ready = waitOneReadable(listener, kPollMs);
    if (ready < 0) {
      error = kCancelled;
      return false;
    }
    if (ready == 0 || attempt.cancelled())
      continue;  // a cancel is reported at the top, before the socket is used again
    int acceptError = 0;
    const SocketHandle connection = acceptClient(listener, acceptError);
    if (connection == kInvalidSocket) {
      if (isAcceptRetryable(acceptError))
        continue;
      // A listener shut down by a cancel polls readable and fails every
      // accept; going round again would spin.
      error = kCancelled;
      return false;
    }
    const std::string target = requestTarget(readRequestHead(attempt, connection, deadline));
    if (attempt.cancelled()) {
      closeSocket(connection);
      continue;  // reported at the top of the loop
    }
    if (!isCallbackTarget(target)) {
      sendReply(connection, kNotFoundReply);
      closeSocket(connection);
      continue;
    }
    const CallbackOutcome outcome = judgeCallback(target, state);
    sendCallbackPage(connection, outcome.codeReceived);
    closeSocket(connection);
    if (!outcome.ok) {
      error = outcome.error;
      return false;
    }
    code = outcome.code;
    return true;
  }
}

}  // namespace

bool waitForCallback(SignInAttempt& attempt, const std::string& state,
                     const std::string& codeChallenge, std::string& code, std::string& error) {
  code.clear();
  error.clear();
  if (!socketLibraryStart()) {
    error = "socket() failed";
    return false;
  }
  ListenFailure failure;
  const SocketHandle listener =
      openLoopbackListener(IpFamily::V4, kCallbackPort, kListenBacklog, failure);
  if (listener == kInvalidSocket) {
    if (std::string(failure.call) == "socket()") {
      error = "socket() failed";
    } else if (isAddressInUse(failure.code)) {
      error = formatString(
          "Port %u is in use (is the Tervanix desktop app signing in?). Close it and try again.",
          static_cast<unsigned>(kCallbackPort));
    } else {
      error = "Could not start the sign in listener: " + socketErrorText(failure.code);
    }
    socketLibraryRelease();
    return false;
  }
  attempt.adoptListener(listener);
  const bool ok = serveCallback(attempt, state, codeChallenge, code, error);
  attempt.releaseListener();
  socketLibraryRelease();
  return ok;
}

void sendCallbackPage(SocketHandle connection, bool success) {
  sendReply(connection, callbackPageReply(success));
  shutdownSending(connection);
  // Bounded in time as a whole: a client that keeps sending cannot hold the
  // worker here.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  char buffer[256];
  while (std::chrono::steady_clock::now() < giveUp) {
    const int ready = waitOneReadable(connection, kPollMs);
    if (ready < 0)
      break;
    if (ready > 0 && receiveAvailable(connection, buffer, sizeof buffer) < 0)
      break;
  }
}

}  // namespace tvx
