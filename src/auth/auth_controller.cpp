#include "auth/auth_controller.h"

#include <atomic>
#include <utility>

#include "auth/auth_text.h"
#include "auth/credential_store.h"
#include "auth/https_post.h"
#include "auth/identity_provider.h"
#include "auth/sign_in_worker.h"
#include "auth/token_client.h"
#include "base/clock.h"
#include "base/encoding.h"
#include "base/log_queue.h"
#include "base/text.h"

namespace tvx {
namespace {

constexpr uint32_t kWorkerStopMs = 5000;
// What Cancel and Sign Out wait for a worker. A sign-in worker waiting for the
// browser ends at once on a cancel; one inside a token request is let go
// after this, which is safe: its cancel and its listener are its own, and its
// result carries an older generation.
constexpr uint32_t kWindowStopMs = 1000;
constexpr int64_t kRefreshWindowSeconds = 300;
constexpr uint32_t kRefreshSpacingMs = 60000;
// The token request ends itself after 60 s; one with no result 5 s later is
// stuck somewhere no time-out reaches (Wine's WinHTTP never ends a request
// that is never answered) and is given up.
constexpr uint32_t kRequestGiveUpMs = kHttpsDeadlineMs + 5000;

std::atomic<RandomTokenSource> randomTokenSource{nullptr};

std::string randomToken(uint64_t byteCount) {
  RandomTokenSource source = randomTokenSource.load();
  return source != nullptr ? source(byteCount) : randomBase64Url(byteCount);
}

// Caller holds core.lock.
bool holdsValidAccessToken(const AuthCore& core) {
  return !core.tokens.accessToken.empty() && core.tokens.expiresUtc > nowSeconds();
}

}  // namespace

void setRandomTokenSourceForTesting(RandomTokenSource source) {
  randomTokenSource.store(source);
}

AuthController::AuthController() : core_(std::make_shared<AuthCore>()) {}

AuthController::~AuthController() {
  requestCancel();
  stopWorker();
}

void AuthController::restoreSignIn() {
  AuthTokens loaded;
  std::string error;
  const bool found = loadCredentials(loaded, error);  // file I/O: before the lock
  if (found) {
    {
      std::lock_guard<std::mutex> hold(core_->lock);
      core_->tokens = loaded;
      if (loaded.expiresUtc > nowSeconds()) {
        core_->state = AuthState::SignedIn;
        core_->announcePending = true;
        postLog(kLogInfo, "Tervanix Bridge: restored sign in for " + maskEmail(loaded.email));
      } else if (!loaded.refreshToken.empty()) {
        core_->state = AuthState::Refreshing;
        postLog(kLogInfo, "Tervanix Bridge: stored sign in expired, refreshing for " +
                              maskEmail(loaded.email));
      } else {
        // The expired tokens stay in memory; only a new sign-in helps.
        core_->state = AuthState::NotSignedIn;
        core_->message = "Sign in expired. Please sign in again.";
      }
    }
    maybeStartRefresh();
    return;
  }
  std::lock_guard<std::mutex> hold(core_->lock);
  core_->state = AuthState::NotSignedIn;
  core_->message = error;
  if (!error.empty())
    postLog(kLogWarning, "Tervanix Bridge: " + error);
}

std::vector<AuthResult> AuthController::takeResults() {
  std::vector<AuthResult> taken;
  std::lock_guard<std::mutex> hold(core_->lock);
  taken.swap(core_->results);
  return taken;
}

void AuthController::applyResult(const AuthResult& result) {
  const bool isRefresh = result.kind == AuthResultKind::Refresh;
  if (result.ok) {
    AuthTokens saved;
    {
      std::lock_guard<std::mutex> hold(core_->lock);
      if (result.generation != core_->generation)
        return;  // a cancelled sign-in's or from before a sign-out
      core_->refreshInFlight = false;
      core_->tokens = result.tokens;
      core_->state = AuthState::SignedIn;
      core_->message.clear();
      core_->announcePending = true;
      saved = result.tokens;
      postLog(kLogInfo, std::string("Tervanix Bridge: ") +
                            (isRefresh ? "refreshed sign in for " : "signed in as ") +
                            maskEmail(saved.email));
    }
    saveCredentials(saved);  // file I/O: after the lock
    return;
  }

  bool signedOut = false;
  {
    std::lock_guard<std::mutex> hold(core_->lock);
    if (result.generation != core_->generation)
      return;
    core_->refreshInFlight = false;
    core_->message = result.error;
    const bool expired = core_->tokens.expiresUtc <= nowSeconds();
    if (!isRefresh) {
      // A failed second sign-in leaves a valid earlier one in force.
      core_->state = holdsValidAccessToken(*core_) ? AuthState::SignedIn : AuthState::Failed;
      postLog(kLogError, "Tervanix Bridge: sign in failed - " + result.error);
    } else if (expired && !result.retryable) {
      core_->tokens = AuthTokens();
      core_->state = AuthState::NotSignedIn;
      signedOut = true;
      postLog(kLogError, "Tervanix Bridge: sign in refresh failed - " + result.error +
                             ". Please sign in again.");
    } else {
      if (expired)
        core_->state = AuthState::Refreshing;
      postLog(kLogWarning, "Tervanix Bridge: token refresh failed (will retry) - " + result.error);
    }
  }
  if (signedOut)
    deleteCredentials();  // file I/O: after the lock
}

void AuthController::maybeStartRefresh() {
  noteExpiry();
  giveUpOverdueRequest();
  {
    std::lock_guard<std::mutex> hold(core_->lock);
    if (core_->refreshInFlight || core_->tokens.refreshToken.empty())
      return;
    const bool due = core_->state == AuthState::Refreshing ||
                     (core_->state == AuthState::SignedIn &&
                      core_->tokens.expiresUtc - nowSeconds() < kRefreshWindowSeconds);
    if (!due)
      return;
    const uint32_t now = clock().tickMillis();
    if (core_->refreshStarted && now - core_->lastRefreshTick < kRefreshSpacingMs)
      return;
    core_->refreshStarted = true;
    core_->lastRefreshTick = now;
    core_->refreshInFlight = true;
  }
  stopWorker();
  if (!startWorker(refreshWorker)) {
    // The start time stays, so the next try comes 60 s later.
    std::lock_guard<std::mutex> hold(core_->lock);
    core_->refreshInFlight = false;
  }
}

void AuthController::giveUpOverdueRequest() {
  AuthResult overdue;
  {
    std::lock_guard<std::mutex> hold(core_->lock);
    const uint32_t now = clock().tickMillis();
    const bool refresh = core_->refreshInFlight && now - core_->lastRefreshTick >= kRequestGiveUpMs;
    const bool codeExchange = core_->state == AuthState::Completing &&
                              now - core_->completingSinceTick >= kRequestGiveUpMs;
    if (!refresh && !codeExchange)
      return;
    // Whatever the request brings back later is dropped: past its deadline it
    // counts as unanswered, and a retry must not meet its result.
    ++core_->generation;
    core_->results.clear();
    core_->refreshInFlight = false;
    overdue.kind = refresh ? AuthResultKind::Refresh : AuthResultKind::SignIn;
    overdue.retryable = true;
    overdue.generation = core_->generation;
    overdue.error = formatString("HTTPS request to %s failed (no answer in %u seconds)", kLoginHost,
                                 static_cast<unsigned>(kHttpsDeadlineMs / 1000));
  }
  abandonWorker();
  // As if the request had failed: a refresh "will retry" (Refreshing once
  // expired), a sign-in fails and leaves a valid earlier one in force.
  applyResult(overdue);
}

void AuthController::noteExpiry() {
  const int64_t now = nowSeconds();
  std::lock_guard<std::mutex> hold(core_->lock);
  if (core_->state != AuthState::SignedIn || core_->tokens.expiresUtc > now)
    return;
  // Relaying stopped with the access token; the window and the log say so
  // once, instead of showing a sign-in that no longer counts.
  if (!core_->tokens.refreshToken.empty()) {
    core_->state = AuthState::Refreshing;
    postLog(kLogWarning, "Tervanix Bridge: sign in expired before it was renewed, refreshing for " +
                             maskEmail(core_->tokens.email));
  } else {
    // As at start-up: the expired tokens stay, only a new sign-in helps.
    core_->state = AuthState::NotSignedIn;
    core_->message = "Sign in expired. Please sign in again.";
    postLog(kLogError, "Tervanix Bridge: sign in expired. Please sign in again.");
  }
}

bool AuthController::takeAnnouncePending() {
  std::lock_guard<std::mutex> hold(core_->lock);
  return std::exchange(core_->announcePending, false);
}

bool AuthController::isSignedIn() const {
  const int64_t now = nowSeconds();  // read before the lock: no call out while it is held
  std::lock_guard<std::mutex> hold(core_->lock);
  return core_->state == AuthState::SignedIn && core_->tokens.expiresUtc > now;
}

bool AuthController::beginSignIn(std::string& error) {
  error.clear();
  {
    std::lock_guard<std::mutex> hold(core_->lock);
    if (core_->state == AuthState::WaitingForBrowser || core_->state == AuthState::Completing) {
      error = "A sign in is already in progress.";
      return false;
    }
  }
  // A refresh that still hangs in the network is let go, not waited for: the
  // window would freeze for seconds. Its result is dropped by the generation
  // raised below, so it can touch neither the state nor the tokens.
  abandonWorker();
  const std::string state = randomToken(32);
  const std::string codeVerifier = randomToken(48);
  if (state.size() != 43 || codeVerifier.size() != 64) {
    // A guessable state or verifier would let another program finish the
    // sign-in; without a secure random source there is no sign-in.
    error = "Could not start sign in: no secure random numbers are available.";
    std::lock_guard<std::mutex> hold(core_->lock);
    core_->state = AuthState::Failed;
    core_->message = error;
    postLog(kLogError, "Tervanix Bridge: sign in failed - " + error);
    return false;
  }
  std::shared_ptr<SignInAttempt> attempt;
  {
    std::lock_guard<std::mutex> hold(core_->lock);
    // Nothing started before this sign-in may change what it does.
    ++core_->generation;
    core_->results.clear();
    core_->refreshInFlight = false;
    core_->pendingState = state;
    core_->codeVerifier = codeVerifier;
    core_->state = AuthState::WaitingForBrowser;
    core_->message.clear();
    attempt = std::make_shared<SignInAttempt>(state, codeVerifier, core_->generation);
    core_->attempt = attempt;
  }
  // The worker holds shares of the core and of its own attempt.
  std::shared_ptr<AuthCore> core = core_;
  if (!worker_.start([core, attempt] { signInWorker(*core, *attempt); })) {
    error = "Could not start the sign in listener thread.";
    std::lock_guard<std::mutex> hold(core_->lock);
    core_->state = AuthState::Failed;
    core_->message = error;
    return false;
  }
  return true;
}

void AuthController::cancelSignIn() {
  {
    std::lock_guard<std::mutex> hold(core_->lock);
    if (core_->state != AuthState::WaitingForBrowser && core_->state != AuthState::Completing)
      return;
  }
  stopWorker(kWindowStopMs);
  std::lock_guard<std::mutex> hold(core_->lock);
  ++core_->generation;
  core_->results.clear();
  core_->pendingState.clear();
  core_->codeVerifier.clear();
  // Someone who was signed in and started another sign-in returns to the first.
  core_->state = holdsValidAccessToken(*core_) ? AuthState::SignedIn : AuthState::NotSignedIn;
  core_->message.clear();
  postLog(kLogInfo, "Tervanix Bridge: sign in cancelled");
}

void AuthController::signOut() {
  stopWorker(kWindowStopMs);
  {
    std::lock_guard<std::mutex> hold(core_->lock);
    ++core_->generation;
    core_->results.clear();
    core_->tokens = AuthTokens();
    core_->state = AuthState::NotSignedIn;
    core_->message.clear();
    core_->refreshInFlight = false;
  }
  deleteCredentials();  // file I/O: after the lock
  postLog(kLogInfo, "Tervanix Bridge: signed out");
}

AuthState AuthController::state() const {
  std::lock_guard<std::mutex> hold(core_->lock);
  return core_->state;
}

std::string AuthController::email() const {
  std::lock_guard<std::mutex> hold(core_->lock);
  return core_->tokens.email;
}

std::string AuthController::message() const {
  std::lock_guard<std::mutex> hold(core_->lock);
  return core_->message;
}

void AuthController::postResult(AuthResult result) {
  core_->postResult(std::move(result));
}

void AuthController::requestCancel() {
  core_->requestCancel();
}

void AuthController::stopWorker() {
  stopWorker(kWorkerStopMs);
}

void AuthController::stopWorker(uint32_t waitMs) {
  if (!worker_.attached())
    return;
  if (!worker_.running()) {
    worker_.joinFor(0);
    return;
  }
  // The cancel stays with the attempt it was meant for: a worker let go below
  // cannot take a later sign-in's callback.
  requestCancel();
  if (!worker_.joinFor(waitMs))
    worker_.detach();  // never terminated: it may hold the heap or a lock
}

void AuthController::abandonWorker() {
  if (!worker_.attached())
    return;
  if (worker_.running()) {
    requestCancel();
    worker_.detach();
  } else {
    worker_.joinFor(0);
  }
}

bool AuthController::startWorker(void (*body)(AuthCore&)) {
  // The thread owns a share of the core: it outlives the controller if it must.
  std::shared_ptr<AuthCore> core = core_;
  return worker_.start([core, body] { body(*core); });
}

}  // namespace tvx
