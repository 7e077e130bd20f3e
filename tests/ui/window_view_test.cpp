/*
 * Table tests of the view functions in window_view, each fed a hand-built WindowSnapshot with no
 * bridge, clock or socket behind it. messageLine is checked against rows in priority order, where
 * each row's later inputs are there to catch a wrong rule order. The account label, button caption
 * and action are checked for every AuthState and for a value outside the enumeration. The server
 * and app labels and colours are checked for running and stopped servers with and without clients.
 * composeWindowView is checked over one full snapshot, and the colour constants are checked for
 * Win32 byte order.
 */
#include "ui/window_view.h"

#include <gtest/gtest.h>

namespace tvx {
namespace {

// One row per rule: the snapshot fields, the note with its kind, and the line expected back.
struct MessageCase {
  const char* what;
  AuthState state;
  const char* authMessage;
  const char* lastError;
  bool serverRunning;
  const char* note;
  bool noteWhileSignInRuns;
  const char* text;
  Colour colour;
};

constexpr bool kHolds = false;   // a note that holds until the next command
// A begun sign-in's note shows only while the state is WaitingForBrowser or Completing; after that
// the state's result replaces it.
constexpr bool kSignIns = true;  // a begun sign-in's note
const char* const kOpening = "Opening your web browser to sign in...";

// Each row is the first rule that applies; the later inputs of a row are the
// ones a wrong order of rules would show instead.
const MessageCase kMessageCases[] = {
    {"a note goes ahead of everything", AuthState::Failed, "bad code", "port taken", true,
     "Port changed to 5051.", kHolds, "Port changed to 5051.", kGrey},
    {"a note outlasts a sign-in that ended", AuthState::SignedIn, "", "", true,
     "Port changed to 5051.", kHolds, "Port changed to 5051.", kGrey},
    {"a sign-in that could not begin keeps its reason", AuthState::Failed,
     "Could not start the sign in listener thread.", "", true,
     "Could not start the sign in listener thread.", kHolds,
     "Could not start the sign in listener thread.", kGrey},
    {"a begun sign-in's note while it waits", AuthState::WaitingForBrowser, "", "", true, kOpening,
     kSignIns, kOpening, kGrey},
    {"a begun sign-in's note while it completes", AuthState::Completing, "", "port taken", true,
     kOpening, kSignIns, kOpening, kGrey},
    {"a failed sign-in shows why, not the note", AuthState::Failed,
     "Port 31880 is in use (is the Tervanix desktop app signing in?). Close it and try again.",
     "port taken", true, kOpening, kSignIns,
     "Port 31880 is in use (is the Tervanix desktop app signing in?). Close it and try again.",
     kRed},
    {"a sign-in that timed out shows it", AuthState::Failed,
     "Authentication timed out. Please try again.", "", true, kOpening, kSignIns,
     "Authentication timed out. Please try again.", kRed},
    {"a sign-in that succeeded shows the connection", AuthState::SignedIn, "", "", true, kOpening,
     kSignIns, "Connected to the Tervanix app.", kGrey},
    {"a sign-in that ended signed out asks again", AuthState::NotSignedIn, "", "", true, kOpening,
     kSignIns, "Sign in to connect Sierra Chart to the Tervanix app.", kGrey},
    {"waiting for the browser", AuthState::WaitingForBrowser, "old failure", "port taken", true, "",
     kHolds, "Waiting for browser sign in...", kGrey},
    {"completing", AuthState::Completing, "old failure", "port taken", false, "", kHolds,
     "Completing sign in...", kGrey},
    {"refreshing with a message", AuthState::Refreshing, "network down", "port taken", true, "",
     kHolds, "Refreshing sign in... (network down)", kRed},
    {"refreshing without a message hides the bridge error", AuthState::Refreshing, "", "port taken",
     true, "", kHolds, "Refreshing sign in...", kGrey},
    {"failed shows the sign-in error", AuthState::Failed, "bad code", "port taken", true, "",
     kHolds, "bad code", kRed},
    {"failed without a message shows it empty", AuthState::Failed, "", "port taken", true, "",
     kHolds, "", kRed},
    {"signed out with a message", AuthState::NotSignedIn, "Sign in expired. Please sign in again.",
     "port taken", true, "", kHolds, "Sign in expired. Please sign in again.", kRed},
    {"signed out with a bridge error", AuthState::NotSignedIn, "", "port taken", true, "", kHolds,
     "port taken", kRed},
    {"signed in with a bridge error", AuthState::SignedIn, "", "port taken", true, "", kHolds,
     "port taken", kRed},
    {"signed in, a refresh message stays hidden", AuthState::SignedIn, "will retry", "", true, "",
     kHolds, "Connected to the Tervanix app.", kGrey},
    {"signed in, server stopped", AuthState::SignedIn, "", "", false, "", kHolds, "Server stopped.",
     kGrey},
    {"signed out, nothing to report", AuthState::NotSignedIn, "", "", true, "", kHolds,
     "Sign in to connect Sierra Chart to the Tervanix app.", kGrey},
};

// From the rows: a holding note wins over everything. A sign-in note shows only while the sign-in
// runs. Waiting and completing show their own text. Refreshing appends its message in red, and
// without one it is grey and hides the bridge error. Failed shows its message in red, even an
// empty one. Signed out shows its message and then the bridge error, both in red. Signed in shows
// the bridge error, then "Server stopped.", then the connection. A refresh message stays hidden
// while signed in.
TEST(WindowView, MessageLineTakesTheFirstRuleThatApplies) {
  for (const MessageCase& c : kMessageCases) {
    SCOPED_TRACE(c.what);
    WindowSnapshot snapshot;
    snapshot.authState = c.state;
    snapshot.authMessage = c.authMessage;
    snapshot.lastError = c.lastError;
    snapshot.serverRunning = c.serverRunning;
    // The note's text and kind come from the row, so the same text behaves differently as a held
    // note and as a sign-in's note.
    const MessageLine line = messageLine(snapshot, WindowNote{c.note, c.noteWhileSignInRuns});
    EXPECT_EQ(line.text, c.text);
    EXPECT_EQ(line.colour, c.colour);
  }
}

struct AccountCase {
  AuthState state;
  const char* email;
  const char* label;
  const char* button;
  AccountAction action;
};

// The rows show that a signed-out label ignores a leftover address, that a signed-in label with no
// address reads "Signed in", and that control bytes in an address are escaped. Only the waiting
// and completing states offer Cancel, and only SignedIn offers Sign Out. Refreshing, Failed and an
// unknown value all offer a new sign-in.
TEST(WindowView, AccountLabelButtonAndActionFollowTheState) {
  const AccountCase cases[] = {
      {AuthState::NotSignedIn, "", "Account: Not signed in", "Sign In", AccountAction::BeginSignIn},
      {AuthState::NotSignedIn, "left@over.example", "Account: Not signed in", "Sign In",
       AccountAction::BeginSignIn},
      {AuthState::WaitingForBrowser, "", "Account: Waiting for browser sign in...", "Cancel",
       AccountAction::CancelSignIn},
      {AuthState::Completing, "", "Account: Completing sign in...", "Cancel",
       AccountAction::CancelSignIn},
      {AuthState::SignedIn, "jo.trader@example.com", "Account: jo.trader@example.com", "Sign Out",
       AccountAction::SignOut},
      {AuthState::SignedIn, "", "Account: Signed in", "Sign Out", AccountAction::SignOut},
      // The address is the identity provider's text: a control byte shows as an escape.
      {AuthState::SignedIn, "jo@x.org\r\n\x01", "Account: jo@x.org\\r\\n\\x01", "Sign Out",
       AccountAction::SignOut},
      {AuthState::Refreshing, "", "Account: Refreshing sign in...", "Sign In",
       AccountAction::BeginSignIn},
      {AuthState::Failed, "", "Account: Sign in failed", "Sign In", AccountAction::BeginSignIn},
      // A state outside the enumeration must not pass for a signed-in account.
      {static_cast<AuthState>(7), "", "Account: ", "Sign In", AccountAction::BeginSignIn},
  };
  for (const AccountCase& c : cases) {
    // Traced by number, so the row with the value 7 can be told apart from the rest.
    SCOPED_TRACE(static_cast<int>(c.state));
    EXPECT_EQ(accountLabel(c.state, c.email), c.label);
    EXPECT_EQ(accountButtonCaption(c.state), c.button);
    EXPECT_EQ(accountAction(c.state), c.action);
  }
}

TEST(WindowView, ServerAndAppLabelsAndColours) {
  struct Case {
    bool running;
    int clients;
    const char* server;
    Colour serverColour;
    const char* app;
    Colour appColour;
  };
  // The app shows Connected with its count for any count above zero, and Disconnected in red for
  // zero, whether the server runs or not.
  const Case cases[] = {
      {true, 0, "Server: Running", kDarkGreen, "App: Disconnected", kRed},
      {true, 1, "Server: Running", kDarkGreen, "App: Connected (1)", kDarkGreen},
      {true, 12, "Server: Running", kDarkGreen, "App: Connected (12)", kDarkGreen},
      {false, 0, "Server: Stopped", kRed, "App: Disconnected", kRed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.app);
    WindowSnapshot snapshot;
    snapshot.serverRunning = c.running;
    snapshot.openClients = c.clients;
    const WindowView view = composeWindowView(snapshot, {});
    EXPECT_EQ(view.server, c.server);
    EXPECT_EQ(view.serverColour, c.serverColour);
    EXPECT_EQ(view.app, c.app);
    EXPECT_EQ(view.appColour, c.appColour);
  }
}

// NQZ5's lastPrice is left at its default, and its item shows "--" in place of a price. The
// message and button follow the SignedIn state with no error.
TEST(WindowView, ComposesEveryPartFromOneSnapshot) {
  WindowSnapshot snapshot;
  snapshot.authState = AuthState::SignedIn;
  snapshot.email = "jo@example.com";
  snapshot.serverRunning = true;
  snapshot.openClients = 2;
  Feed es;
  es.symbol = "ESZ5";
  es.tickSize = 0.25;
  es.lastPrice = 5890.25;
  es.hosts = {"SC:3:1", "SC:7:2"};
  Feed nq;
  nq.symbol = "NQZ5";
  nq.tickSize = 0.25;
  nq.hosts = {"SC:4:1"};
  snapshot.feeds = {es, nq};

  const WindowView view = composeWindowView(snapshot, {});
  EXPECT_EQ(view.account, "Account: jo@example.com");
  EXPECT_EQ(view.server, "Server: Running");
  EXPECT_EQ(view.app, "App: Connected (2)");
  EXPECT_EQ(view.symbolsLabel, "Symbols (2):");
  EXPECT_EQ(view.symbolItems, (std::vector<std::string>{"ESZ5\t5890.25\tchart 3 (primary), chart 7",
                                                        "NQZ5\t--\tchart 4"}));
  EXPECT_EQ(view.message.text, "Connected to the Tervanix app.");
  EXPECT_EQ(view.accountButton, "Sign Out");
}

TEST(WindowView, ColoursAreInWin32ByteOrder) {
  // The view hands these straight to SetTextColor, which reads 0x00BBGGRR.
  EXPECT_EQ(kRed, 0x0000FFu);
  // Red is packed into the low byte: 1, 2, 3 becomes 0x030201.
  EXPECT_EQ(rgbColour(1, 2, 3), 0x030201u);
}

}  // namespace
}  // namespace tvx
