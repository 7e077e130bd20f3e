#include "auth/callback_listener.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "auth/auth_core.h"
#include "auth/browser_launcher.h"
#include "auth/callback_request.h"
#include "auth/identity_provider.h"
#include "base/clock.h"
#include "base/log_queue.h"
#include "base/loopback_listener.h"
#include "base/text.h"

namespace tvx {
namespace {

constexpr uint32_t kSignInTimeoutMs = 300000;
constexpr uint32_t kPollMs = 1000;
constexpr uint32_t kRequestHeadTimeoutMs = 5000;
constexpr int kListenBacklog = 4;
constexpr char kCancelled[] = "Sign in cancelled.";

// 1 readable, 0 the time passed, -1 the wait failed.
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

// Milliseconds until `deadline` on the module's clock, 0 once it has passed.
// Taken modulo 2^32, so it survives the tick counter's wrap.
uint32_t millisLeft(uint32_t deadline) {
  const auto left = static_cast<int32_t>(deadline - clock().tickMillis());
  return left > 0 ? static_cast<uint32_t>(left) : 0;
}

// The reason the sign-in cannot listen, in the user's words.
std::string listenFailureText(const ListenFailure& failure) {
  if (std::string(failure.call) == "socket()")
    return "socket() failed";
  if (isAddressInUse(failure.code))
    return formatString(
        "Port %u is in use (is the Tervanix desktop app signing in?). Close it and try again.",
        static_cast<unsigned>(kCallbackPort));
  return "Could not start the sign in listener: " + socketErrorText(failure.code);
}

// The listeners on 127.0.0.1 and ::1, or on 127.0.0.1 alone where the machine
// has no IPv6. A port held on ::1 fails the sign-in like one held on
// 127.0.0.1: a browser that tries "localhost" at ::1 first would otherwise
// hand the code to whoever holds it. None, with `error` set, on a failure.
std::vector<SocketHandle> openCallbackListeners(std::string& error) {
  std::vector<SocketHandle> listeners;
  for (const IpFamily family : {IpFamily::V4, IpFamily::V6}) {
    ListenFailure failure;
    const SocketHandle listener =
        openLoopbackListener(family, kCallbackPort, kListenBacklog, failure);
    if (listener != kInvalidSocket) {
      listeners.push_back(listener);
    } else if (family != IpFamily::V6 || !isNoIpv6Failure(failure)) {
      error = listenFailureText(failure);
      for (const SocketHandle opened : listeners)
        closeSocket(opened);
      return {};
    }
  }
  return listeners;
}

// Reads until the head is whole, the peer closes or fails, 64 KiB are held, or
// five seconds have passed since the connection was accepted. One deadline for
// the whole head: a client that trickles a byte now and then holds the
// listener no longer than a silent one. The wait is cut into slices of at most
// a second so that neither a cancel nor the sign-in's deadline is missed.
std::string readRequestHead(const SignInAttempt& attempt, SocketHandle connection,
                            uint32_t signInDeadline) {
  const uint32_t headDeadline = clock().tickMillis() + kRequestHeadTimeoutMs;
  std::string head;
  char buffer[4096];
  while (!requestHeadDone(head) && !attempt.cancelled() && millisLeft(signInDeadline) > 0) {
    const uint32_t left = millisLeft(headDeadline);
    if (left == 0)
      break;
    const int ready = waitOneReadable(connection, std::min(left, kPollMs));
    if (ready < 0)
      break;
    if (ready == 0)
      continue;
    const long got = receiveAvailable(connection, buffer, sizeof buffer);
    if (got < 0)
      break;
    head.append(buffer, static_cast<size_t>(got));
  }
  return head;
}

// Answers one accepted connection and closes it. True when its request ended
// the sign-in, as `outcome` says; false when the wait goes on.
bool serveConnection(const SignInAttempt& attempt, SocketHandle connection,
                     const std::string& state, uint32_t signInDeadline, CallbackOutcome& outcome) {
  const std::string target = requestTarget(readRequestHead(attempt, connection, signInDeadline));
  if (attempt.cancelled()) {
    closeSocket(connection);
    return false;  // reported by the wait loop
  }
  if (!isCallbackTarget(target)) {
    sendReply(connection, kNotFoundReply);
    closeSocket(connection);
    return false;
  }
  outcome = judgeCallback(target, state);
  if (!outcome.endsSignIn) {
    // Any local program can send this; the sign-in waits on for its browser.
    postClientLog(kLogWarning, "Tervanix Bridge: refused a sign in callback - " + outcome.error);
    sendReply(connection, callbackPageReply(false));
    closeSocket(connection);
    return false;
  }
  sendCallbackPage(connection, outcome.ok);
  closeSocket(connection);
  return true;
}

// Everything between opening the browser and the callback, with the listeners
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
  std::vector<bool> readable;
  for (;;) {
    // Checked before every wait: the launch above can take long, and a cancel
    // that came meanwhile may have closed the listeners, whose handle values a
    // later sign-in's listeners may then carry.
    const std::vector<SocketHandle> listeners = attempt.listeners();
    if (attempt.cancelled() || listeners.empty()) {
      error = kCancelled;
      return false;
    }
    if (millisLeft(deadline) == 0) {
      error = "Authentication timed out. Please try again.";
      return false;
    }
    if (waitReadable(listeners, kPollMs, readable) < 0) {
      error = kCancelled;
      return false;
    }
    // A cancel is reported at the top, before a listener is used again.
    for (size_t i = 0; i < listeners.size() && !attempt.cancelled(); ++i) {
      if (!readable[i] && waitReportsPendingConnections())
        continue;
      int acceptError = 0;
      const SocketHandle connection = acceptClient(listeners[i], acceptError);
      if (connection == kInvalidSocket) {
        if (isAcceptRetryable(acceptError))
          continue;
        // A listener shut down by a cancel polls readable and fails every
        // accept; going round again would spin.
        error = kCancelled;
        return false;
      }
      CallbackOutcome outcome;
      if (!serveConnection(attempt, connection, state, deadline, outcome))
        continue;
      code = outcome.code;
      error = outcome.error;
      return outcome.ok;
    }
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
  std::vector<SocketHandle> listeners = openCallbackListeners(error);
  if (listeners.empty()) {
    socketLibraryRelease();
    return false;
  }
  attempt.adoptListeners(std::move(listeners));
  const bool ok = serveCallback(attempt, state, codeChallenge, code, error);
  attempt.releaseListeners();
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
