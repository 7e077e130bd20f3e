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
// result is dropped (a sign-in's carries an older generation, a refresh's
// after a sign-out an older tokens version).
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

// Caller holds core.lock.
bool signingIn(const AuthCore& core) {
  return core.state == AuthState::WaitingForBrowser || core.state == AuthState::Completing;
}

std::string noAnswerText() {
  return formatString("HTTPS request to %s failed (no answer in %u seconds)", kLoginHost,
                      static_cast<unsigned>(kHttpsDeadlineMs / 1000));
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
      ++core_->tokensVersion;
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
  if (result.kind == AuthResultKind::Refresh)
    applyRefreshResult(result);
  else
    applySignInResult(result);
}

void AuthController::applySignInResult(const AuthResult& result) {
  if (result.ok) {
    AuthTokens saved;
    {
      std::lock_guard<std::mutex> hold(core_->lock);
      if (result.generation != core_->generation)
        return;  // a cancelled sign-in's or from before a sign-out
      core_->tokens = result.tokens;
      ++core_->tokensVersion;
      // A refresh of the tokens just replaced no longer matters.
      core_->refreshInFlight = false;
      core_->state = AuthState::SignedIn;
      core_->message.clear();
      core_->announcePending = true;
      saved = result.tokens;
      postLog(kLogInfo, "Tervanix Bridge: signed in as " + maskEmail(saved.email));
    }
    saveCredentials(saved);  // file I/O: after the lock
    return;
  }
  std::lock_guard<std::mutex> hold(core_->lock);
  if (result.generation != core_->generation)
    return;
  core_->message = result.error;
  // A failed second sign-in leaves a valid earlier one in force.
  core_->state = holdsValidAccessToken(*core_) ? AuthState::SignedIn : AuthState::Failed;
  postLog(kLogError, "Tervanix Bridge: sign in failed - " + result.error);
}

void AuthController::applyRefreshResult(const AuthResult& result) {
  enum class FileChange { None, Save, Delete } fileChange = FileChange::None;
  AuthTokens saved;
  {
    std::lock_guard<std::mutex> hold(core_->lock);
    const bool current = core_->refreshInFlight && result.refreshNumber == core_->refreshNumber;
    if (current)
      core_->refreshInFlight = false;
    // Tokens replaced since it started (a sign-in, a sign-out, another
    // refresh): what it brings concerns tokens no longer held.
    if (result.tokensVersion != core_->tokensVersion)
      return;
    // A browser sign-in under way keeps its state and message; the tokens it
    // would fall back to on a cancel are still renewed.
    const bool duringSignIn = signingIn(*core_);
    if (result.ok) {
      // Even after its give-up or a Sign In: the provider may have used up the
      // refresh token it redeemed, so the reply's is the one left to redeem.
      core_->tokens = result.tokens;
      ++core_->tokensVersion;
      if (!duringSignIn) {
        core_->state = AuthState::SignedIn;
        core_->message.clear();
        core_->announcePending = true;
      }
      saved = result.tokens;
      fileChange = FileChange::Save;
      postLog(kLogInfo, "Tervanix Bridge: refreshed sign in for " + maskEmail(saved.email));
    } else if (current) {  // a failure after the give-up was told at the give-up
      const bool expired = core_->tokens.expiresUtc <= nowSeconds();
      if (!duringSignIn)
        core_->message = result.error;
      if (expired && !result.retryable) {
        core_->tokens = AuthTokens();
        ++core_->tokensVersion;
        if (!duringSignIn)
          core_->state = AuthState::NotSignedIn;
        fileChange = FileChange::Delete;
        postLog(kLogError, "Tervanix Bridge: sign in refresh failed - " + result.error +
                               ". Please sign in again.");
      } else {
        if (expired && !duringSignIn)
          core_->state = AuthState::Refreshing;
        postLog(kLogWarning,
                "Tervanix Bridge: token refresh failed (will retry) - " + result.error);
      }
    }
  }
  // File I/O: after the lock.
  if (fileChange == FileChange::Save)
    saveCredentials(saved);
  else if (fileChange == FileChange::Delete)
    deleteCredentials();
}

void AuthController::maybeStartRefresh() {
  noteExpiry();
  giveUpOverdueRequests();
  RefreshRequest request;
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
    request.tokens = core_->tokens;
    request.number = ++core_->refreshNumber;
    request.tokensVersion = core_->tokensVersion;
  }
  stopWorker();
  if (!startRefreshWorker(request)) {
    // The start time stays, so the next try comes 60 s later.
    std::lock_guard<std::mutex> hold(core_->lock);
    core_->refreshInFlight = false;
  }
}

void AuthController::giveUpOverdueRequests() {
  AuthResult refresh;
  AuthResult codeExchange;
  bool refreshOverdue = false;
  bool codeExchangeOverdue = false;
  bool letWorkerGo = false;
  {
    std::lock_guard<std::mutex> hold(core_->lock);
    const uint32_t now = clock().tickMillis();
    refreshOverdue = core_->refreshInFlight && now - core_->lastRefreshTick >= kRequestGiveUpMs;
    codeExchangeOverdue = core_->state == AuthState::Completing &&
                          now - core_->completingSinceTick >= kRequestGiveUpMs;
    if (refreshOverdue) {
      // Past its deadline it counts as unanswered, but an answer that still
      // comes is kept (applyRefreshResult). The retry waits 60 s from here so
      // that such an answer can land first: sending the same refresh token
      // again while the provider may be redeeming it would, with a provider
      // that rotates them, revoke the sign-in.
      core_->lastRefreshTick = now;
      refresh.retryable = true;
      refresh.refreshNumber = core_->refreshNumber;
      refresh.tokensVersion = core_->tokensVersion;
      refresh.error = noAnswerText();
      // A browser sign-in let the refresh's worker go when it started; the
      // worker held now is the sign-in's.
      letWorkerGo = !signingIn(*core_);
    }
    if (codeExchangeOverdue) {
      // Whatever the exchange brings back later is dropped.
      core_->endSignInGeneration();
      codeExchange.retryable = true;
      codeExchange.generation = core_->generation;
      codeExchange.error = noAnswerText();
      letWorkerGo = true;
    }
  }
  if (letWorkerGo)
    abandonWorker();
  // As if the request had failed: a refresh "will retry" (Refreshing once
  // expired), a sign-in fails and leaves a valid earlier one in force.
  if (refreshOverdue)
    applyRefreshResult(refresh);
  if (codeExchangeOverdue)
    applySignInResult(codeExchange);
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
    if (signingIn(*core_)) {
      error = "A sign in is already in progress.";
      return false;
    }
  }
  // A refresh that still hangs in the network is let go, not waited for: the
  // window would freeze for seconds. It stays in flight: new tokens it brings
  // are kept unless this sign-in stores its own first, and no other refresh
  // sends the same refresh token meanwhile.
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
    // No earlier sign-in may change what this one does.
    core_->endSignInGeneration();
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
    if (!signingIn(*core_))
      return;
  }
  stopWorker(kWindowStopMs);
  std::lock_guard<std::mutex> hold(core_->lock);
  core_->endSignInGeneration();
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
    // Nothing started before brings the sign-in back: a sign-in's result
    // fails the generation, a refresh's the tokens version.
    ++core_->generation;
    core_->results.clear();
    core_->tokens = AuthTokens();
    ++core_->tokensVersion;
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

bool AuthController::startRefreshWorker(const RefreshRequest& request) {
  // The thread owns a share of the core: it outlives the controller if it must.
  std::shared_ptr<AuthCore> core = core_;
  return worker_.start([core, request] { refreshWorker(*core, request); });
}

}  // namespace tvx
