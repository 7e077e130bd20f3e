/*
 * Turns one WindowSnapshot and the current WindowNote into every text and colour the window shows,
 * with no lock held and no window call. composeWindowView fills each field straight from the
 * snapshot, except the message line, which messageLine picks by a fixed order of priority. The
 * account button's caption is taken from accountAction, the same rule that decides what a click
 * does, so the caption and the action cannot disagree.
 */
#include "ui/window_view.h"

#include "auth/auth_text.h"
#include "base/outside_text.h"
#include "base/text.h"
#include "ui/symbol_list_text.h"

namespace tvx {
namespace {

bool signInRunning(AuthState state) {
  return state == AuthState::WaitingForBrowser || state == AuthState::Completing;
}

}  // namespace

std::string accountLabel(AuthState state, const std::string& email) {
  if (state == AuthState::SignedIn)
    return "Account: " + (email.empty() ? std::string("Signed in") : escapeOutsideText(email));
  return "Account: " + statusText(state);
}

MessageLine messageLine(const WindowSnapshot& snapshot, const WindowNote& note) {
  const AuthState state = snapshot.authState;
  const std::string& authMessage = snapshot.authMessage;
  // A note marked whileSignInRuns is passed over once the state leaves WaitingForBrowser and
  // Completing, so the line falls through to how the sign-in ended.
  if (!note.text.empty() && (!note.whileSignInRuns || signInRunning(state)))
    return {note.text, kGrey};
  if (signInRunning(state))
    return {statusText(state), kGrey};
  // Refreshing with a message is red, with the message in brackets after the state's words;
  // without one, it is a grey status.
  if (state == AuthState::Refreshing) {
    if (!authMessage.empty())
      return {statusText(state) + " (" + authMessage + ")", kRed};
    return {statusText(state), kGrey};
  }
  // Checked before lastError, so a failed sign-in's message wins over a bridge error while both
  // are set.
  if (state == AuthState::Failed || (state == AuthState::NotSignedIn && !authMessage.empty()))
    return {authMessage, kRed};
  if (!snapshot.lastError.empty())
    return {snapshot.lastError, kRed};
  if (state == AuthState::SignedIn) {
    return {snapshot.serverRunning ? "Connected to the Tervanix app." : "Server stopped.", kGrey};
  }
  return {"Sign in to connect Sierra Chart to the Tervanix app.", kGrey};
}

AccountAction accountAction(AuthState state) {
  if (signInRunning(state))
    return AccountAction::CancelSignIn;
  if (state == AuthState::SignedIn)
    return AccountAction::SignOut;
  return AccountAction::BeginSignIn;
}

std::string accountButtonCaption(AuthState state) {
  switch (accountAction(state)) {
    case AccountAction::CancelSignIn:
      return "Cancel";
    case AccountAction::SignOut:
      return "Sign Out";
    case AccountAction::BeginSignIn:
      break;
  }
  return "Sign In";
}

WindowView composeWindowView(const WindowSnapshot& snapshot, const WindowNote& note) {
  WindowView view;
  view.account = accountLabel(snapshot.authState, snapshot.email);
  view.server = snapshot.serverRunning ? "Server: Running" : "Server: Stopped";
  view.serverColour = snapshot.serverRunning ? kDarkGreen : kRed;
  // Three open clients give "App: Connected (3)" in dark green; zero gives "App: Disconnected" in
  // red.
  if (snapshot.openClients >= 1) {
    view.app = formatString("App: Connected (%d)", snapshot.openClients);
    view.appColour = kDarkGreen;
  } else {
    view.app = "App: Disconnected";
    view.appColour = kRed;
  }
  view.symbolsLabel = symbolsLabel(snapshot.feeds.size());
  view.symbolItems = symbolItemTexts(snapshot.feeds);
  view.message = messageLine(snapshot, note);
  view.accountButton = accountButtonCaption(snapshot.authState);
  return view;
}

}  // namespace tvx
