/*
 * Drives the bridge's Win32 window on the test thread by sending it messages directly: opening,
 * refreshing through the timer or refreshBridgeWindow, clicking buttons, and destroying. The
 * fixture attaches a bridge on a free loopback port with no stored credentials and, after
 * detaching, checks that the window and its class are gone. Helpers read texts, list rows, styles
 * and geometry through Win32 calls; MessageCounter subclasses the controls to count writes; a
 * foreign class under the bridge's name checks that no bridge window runs another procedure.
 */
#include "ui/bridge_window_win32.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "auth/callback_listener.h"
#include "auth/credential_store.h"
#include "auth/support/test_browser.h"
#include "base/clock.h"
#include "base/text.h"
#include "bridge/bridge.h"
#include "bridge/feed_hosts.h"
#include "support/host_log.h"
#include "support/test_socket.h"
#include "support/thread_windows_win32.h"
#include "ui/bridge_window.h"
#include "ui/port_input.h"
#include "ui/window_commands.h"
#include "ui/window_layout.h"
#include "ui/window_sign_in.h"

namespace tvx {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

// GetWindowTextLengthA may overstate the length, so the buffer is sized from it plus the
// terminator and then cut to what GetWindowTextA actually copied.
std::string textOf(HWND window) {
  std::string text(static_cast<size_t>(GetWindowTextLengthA(window)) + 1, '\0');
  text.resize(
      static_cast<size_t>(GetWindowTextA(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

// Each lookup goes through the current window handle, so the helpers keep working after the window
// is destroyed and made anew.
HWND control(int id) {
  return GetDlgItem(bridgeWindowState().window, id);
}

std::string controlText(int id) {
  return textOf(control(id));
}

// Reads each row through LB_GETTEXTLEN and LB_GETTEXT, trimming to the copied length; a list with
// no rows gives an empty vector.
std::vector<std::string> listItems() {
  std::vector<std::string> items;
  HWND list = control(kSymbolListId);
  const LRESULT count = SendMessageA(list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    std::string item(static_cast<size_t>(SendMessageA(list, LB_GETTEXTLEN, i, 0)) + 1, '\0');
    item.resize(static_cast<size_t>(
        SendMessageA(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(item.data()))));
    items.push_back(item);
  }
  return items;
}

// Sent, not posted, so the button's command has run through the bridge's procedure by the time
// this returns.
void click(int id) {
  SendMessageA(control(id), BM_CLICK, 0, 0);
}

// Counts windows of the bridge's class on this thread; teardown expects none.
int bridgeWindowCount() {
  return static_cast<int>(test::threadWindowsOfClass(kBridgeWindowClass).size());
}

// The bridge's class under this program's handle, which is the module the
// window code is linked into here.
bool bridgeClassRegistered() {
  // GetClassInfoExA fails for a class that is not registered, so zero means the class is gone.
  WNDCLASSEXA found{};
  found.cbSize = sizeof found;
  return GetClassInfoExA(GetModuleHandleA(nullptr), kBridgeWindowClass, &found) != 0;
}

// Counts messages reaching the foreign procedure, so a test can show that no bridge window ran
// through it.
int foreignCalls = 0;
LRESULT CALLBACK foreignProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  ++foreignCalls;
  return DefWindowProcA(window, message, wParam, lParam);
}

// A class of the bridge's name under the module's handle with a procedure
// that is not the bridge's, as an earlier image of the module leaves it; it
// takes the place of any class of that name there.
bool registerForeignClass() {
  // Unregistering first lets the foreign class take the name even when the bridge's class is
  // registered; while a window of that class exists both calls fail and this returns false.
  UnregisterClassA(kBridgeWindowClass, GetModuleHandleA(nullptr));
  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = foreignProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = kBridgeWindowClass;
  return RegisterClassExA(&windowClass) != 0;
}

bool runsTheBridgeProcedure(HWND window) {
  // Checks both the class's procedure and the window's own, so neither a foreign class nor a
  // subclassed window passes.
  const auto ours = reinterpret_cast<ULONG_PTR>(&bridgeWindowProc);
  return GetClassLongPtrA(window, GCLP_WNDPROC) == ours &&
         static_cast<ULONG_PTR>(GetWindowLongPtrA(window, GWLP_WNDPROC)) == ours;
}

int screenDpi() {
  // Horizontal logical DPI of the screen, the value the expected layout and font heights are
  // computed from.
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return dpi;
}

// Counts what reaches the controls, to prove that a refresh with nothing new
// writes nothing.
struct MessageCounter {
  // Function-local statics give the static window procedure, which has no object to reach, a place
  // for its tables.
  static std::map<HWND, WNDPROC>& original() {
    static std::map<HWND, WNDPROC> procs;
    return procs;
  }
  static std::map<std::pair<int, UINT>, int>& counts() {
    static std::map<std::pair<int, UINT>, int> counted;
    return counted;
  }
  static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Only text writes and list rebuilds are counted, keyed by control ID and message; all other
    // messages pass through uncounted.
    if (message == WM_SETTEXT || message == LB_RESETCONTENT || message == LB_ADDSTRING)
      ++counts()[{GetDlgCtrlID(window), message}];
    return CallWindowProcA(original()[window], window, message, wParam, lParam);
  }
  static void attach(HWND parent) {
    // Subclasses every direct child, saving each original procedure by handle so proc can forward
    // to it, then clears the counts so only writes after attaching are seen.
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
      original()[child] = reinterpret_cast<WNDPROC>(
          SetWindowLongPtrA(child, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&proc)));
    }
    counts().clear();
  }
  static int total() {
    int sum = 0;
    for (const auto& entry : counts())
      sum += entry.second;
    return sum;
  }
};

// Each test starts with no stored credentials and a bridge attached on a port free at that moment;
// held collects sockets a test opens so teardown can close them.
class BridgeWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // A stored sign-in would be restored by the new bridge and change the account texts every test
    // expects.
    deleteCredentials();
    attachHost(test::freeLoopbackPort());
    bridge = currentBridge();
    ASSERT_NE(bridge, nullptr);
  }
  void TearDown() override {
    // Detaching comes first, so the window checks below see the state after the bridge has gone.
    detachHost();
    for (SocketHandle socket : held)
      closeSocket(socket);
    deleteCredentials();
    EXPECT_EQ(bridgeWindowState().window, nullptr) << "the last chart leaving closes the window";
    EXPECT_EQ(bridgeWindowCount(), 0);
    EXPECT_FALSE(bridgeClassRegistered()) << "the class goes with the window";
  }

  // What the message line shows with no note: the bridge's error, if any.
  std::string quietMessage() const {
    return bridge->lastError.empty() ? "Sign in to connect Sierra Chart to the Tervanix app."
                                     : bridge->lastError;
  }

  test::HostLog log;
  Bridge* bridge = nullptr;
  std::vector<SocketHandle> held;
};

// One row per control: class, ID (0 for labels that have none), initial text, style bits that must
// be set and the expected client-edge extended style.
struct ExpectedControl {
  const char* className;
  int id;
  const char* text;
  DWORD style;
  DWORD exStyle;
};

// Creation order, as the child windows' Z order keeps it.
const ExpectedControl kControls[kBridgeControlCount] = {
    {"Static", 0, "Bridge Mode", SS_LEFT, 0},
    {"Static", 1001, "Account: Not signed in", SS_ENDELLIPSIS, 0},
    {"Static", 1002, "", SS_LEFT, 0},
    {"Static", 1003, "App: Disconnected", SS_LEFT, 0},
    {"Static", 0, "Port:", SS_LEFT, 0},
    {"Edit", 1004, "", ES_NUMBER | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE},
    {"Button", 1005, "Apply", BS_PUSHBUTTON, 0},
    {"Static", 1006, "Symbols: none registered", SS_LEFT, 0},
    // Created with WS_VSCROLL too, which the list box drops while nothing scrolls.
    {"ListBox", 1007, "", LBS_NOSEL | LBS_USETABSTOPS, WS_EX_CLIENTEDGE},
    {"Static", 1008, "", SS_WORDELLIPSIS, 0},
    {"Button", 1009, "Sign In", BS_DEFPUSHBUTTON, 0},
    {"Button", 1010, "Close", BS_PUSHBUTTON, 0},
};

// Beyond layout, checks that the window is a visible, unowned tool window with only caption and
// system menu among its frame styles, and that its class carries no style bits.
TEST_F(BridgeWindow, OpensWithTheLayoutStylesAndFonts) {
  openBridgeWindow(nullptr);
  HWND window = bridgeWindowState().window;
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(bridgeWindowCount(), 1);
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_EQ(textOf(window), "Tervanix Bridge v2.0.0");
  EXPECT_EQ(GetClassLongPtrA(window, GCL_STYLE), 0u);
  const DWORD style = static_cast<DWORD>(GetWindowLongPtrA(window, GWL_STYLE));
  EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX),
            static_cast<DWORD>(WS_CAPTION | WS_SYSMENU));
  EXPECT_TRUE(GetWindowLongPtrA(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
  EXPECT_EQ(GetWindow(window, GW_OWNER), nullptr);

  // The layout is derived from the screen DPI, so exact pixels are checked only at 96 DPI, where
  // the client area must be 400 by 400.
  const int dpi = screenDpi();
  const BridgeWindowLayout layout = bridgeWindowLayout(dpi);
  RECT client;
  GetClientRect(window, &client);
  EXPECT_EQ(client.right, layout.clientWidth);
  EXPECT_EQ(client.bottom, layout.clientHeight);
  if (dpi == 96) {
    EXPECT_EQ(client.right, 400);
    EXPECT_EQ(client.bottom, 400);
  }

  LOGFONTA normal{};
  LOGFONTA title{};
  ASSERT_TRUE(GetObjectA(bridgeWindowState().normalFont, sizeof normal, &normal));
  ASSERT_TRUE(GetObjectA(bridgeWindowState().titleFont, sizeof title, &title));
  EXPECT_STREQ(normal.lfFaceName, "Segoe UI");
  EXPECT_EQ(normal.lfHeight, fontHeightForDpi(9, dpi));
  EXPECT_EQ(normal.lfWeight, FW_NORMAL);
  EXPECT_EQ(normal.lfQuality, CLEARTYPE_QUALITY);
  EXPECT_EQ(normal.lfCharSet, DEFAULT_CHARSET);
  EXPECT_STREQ(title.lfFaceName, "Segoe UI");
  EXPECT_EQ(title.lfHeight, fontHeightForDpi(14, dpi));
  EXPECT_EQ(title.lfWeight, FW_BOLD);

  // Walks the children in Z order, which keeps creation order, pairing each with the kControls row
  // and the layout slot of the same index.
  HWND child = GetWindow(window, GW_CHILD);
  for (int i = 0; i < kBridgeControlCount; ++i, child = GetWindow(child, GW_HWNDNEXT)) {
    const ExpectedControl& want = kControls[i];
    const ControlSlot& slot = layout.controls[static_cast<size_t>(i)];
    SCOPED_TRACE(std::string(want.className) + " " + slot.text);
    ASSERT_NE(child, nullptr);
    char className[32] = {};
    GetClassNameA(child, className, sizeof className);
    EXPECT_EQ(lstrcmpiA(className, want.className), 0) << className;
    EXPECT_EQ(GetDlgCtrlID(child), want.id);
    // The texts a refresh writes are checked elsewhere.
    if (want.id != kServerLabelId && want.id != kMessageLineId && want.id != kPortEditId) {
      EXPECT_EQ(textOf(child), want.text);
    }
    const DWORD childStyle = static_cast<DWORD>(GetWindowLongPtrA(child, GWL_STYLE));
    // Every control is a visible child and none takes a tab stop.
    EXPECT_EQ(childStyle & (WS_CHILD | WS_VISIBLE | WS_TABSTOP),
              static_cast<DWORD>(WS_CHILD | WS_VISIBLE));
    EXPECT_EQ(childStyle & want.style, want.style);
    // SS_LEFT is 0, so the mask test above proves nothing for it; comparing the whole SS_TYPEMASK
    // field does.
    if (want.style == SS_LEFT) {
      EXPECT_EQ(childStyle & SS_TYPEMASK, static_cast<DWORD>(SS_LEFT));
    }
    EXPECT_EQ(GetWindowLongPtrA(child, GWL_EXSTYLE) & WS_EX_CLIENTEDGE,
              static_cast<LONG_PTR>(want.exStyle));
    RECT rect;
    GetWindowRect(child, &rect);
    // Maps screen coordinates into the parent's client area, where the layout slots are given.
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&rect), 2);
    EXPECT_EQ(rect.left, slot.x);
    EXPECT_EQ(rect.top, slot.y);
    EXPECT_EQ(rect.right - rect.left, slot.width);
    if (want.id == kSymbolListId) {
      // Without LBS_NOINTEGRALHEIGHT the list box trims itself to whole rows.
      const int rowHeight = static_cast<int>(SendMessageA(child, LB_GETITEMHEIGHT, 0, 0));
      // For example, with 15-pixel rows and a 100-pixel slot the list may be 86 to 100 pixels
      // tall.
      EXPECT_LE(rect.bottom - rect.top, slot.height);
      EXPECT_GT(rect.bottom - rect.top, slot.height - rowHeight);
    } else {
      EXPECT_EQ(rect.bottom - rect.top, slot.height);
    }
    const HFONT font = reinterpret_cast<HFONT>(SendMessageA(child, WM_GETFONT, 0, 0));
    // Only the first control, the title, uses the bold title font.
    EXPECT_EQ(font, i == 0 ? bridgeWindowState().titleFont : bridgeWindowState().normalFont);
  }
  EXPECT_EQ(child, nullptr) << "exactly twelve controls";
}

// Two charts on ESZ5 share one row, the first listed as primary; a price of 0 shows as --.
TEST_F(BridgeWindow, ShowsTheBridgeAfterARefresh) {
  registerHost("ESZ5", 0.25, 5890.25, "SC:3:1");
  registerHost("ESZ5", 0.25, 5890.25, "SC:7:2");
  registerHost("NQZ5", 0.25, 0, "SC:4:1");
  openBridgeWindow(nullptr);

  // The server may or may not have started on the chosen port, so the expected label and colour
  // follow its actual state.
  const bool running = bridge->server.isRunning();
  EXPECT_EQ(controlText(kAccountLabelId), "Account: Not signed in");
  EXPECT_EQ(controlText(kServerLabelId), running ? "Server: Running" : "Server: Stopped");
  EXPECT_EQ(controlText(kAppLabelId), "App: Disconnected");
  EXPECT_EQ(controlText(kSymbolsLabelId), "Symbols (2):");
  EXPECT_THAT(listItems(),
              ElementsAre("ESZ5\t5890.25\tchart 3 (primary), chart 7", "NQZ5\t--\tchart 4"));
  EXPECT_EQ(controlText(kMessageLineId), quietMessage());
  EXPECT_EQ(controlText(kAccountButtonId), "Sign In");
  EXPECT_EQ(controlText(kPortEditId), std::to_string(bridge->port));

  // The window procedure paints each static control in its colour.
  HDC context = CreateCompatibleDC(nullptr);
  // Sends WM_CTLCOLORSTATIC as the system would before painting a static, then reads back the text
  // colour the procedure set on the device context.
  auto paintedColour = [&](int id) {
    const LRESULT brush =
        SendMessageA(bridgeWindowState().window, WM_CTLCOLORSTATIC,
                     reinterpret_cast<WPARAM>(context), reinterpret_cast<LPARAM>(control(id)));
    EXPECT_EQ(brush, reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH)));
    EXPECT_EQ(GetBkMode(context), TRANSPARENT);
    return static_cast<Colour>(GetTextColor(context));
  };
  EXPECT_EQ(paintedColour(kServerLabelId), running ? kDarkGreen : kRed);
  EXPECT_EQ(paintedColour(kAppLabelId), kRed);
  EXPECT_EQ(paintedColour(kMessageLineId), bridge->lastError.empty() ? kGrey : kRed);
  EXPECT_EQ(paintedColour(kAccountLabelId), kBlack);
  EXPECT_EQ(paintedColour(kSymbolsLabelId), kBlack);
  DeleteDC(context);

  unregisterHost("NQZ5", "SC:4:1");
  // A WM_TIMER with the refresh timer's ID refreshes the window without waiting for the timer to
  // fire.
  SendMessageA(bridgeWindowState().window, WM_TIMER, kRefreshTimerId, 0);
  EXPECT_EQ(controlText(kSymbolsLabelId), "Symbols (1):");
  EXPECT_THAT(listItems(), ElementsAre("ESZ5\t5890.25\tchart 3 (primary), chart 7"));
  unregisterHost("ESZ5", "SC:3:1");
  unregisterHost("ESZ5", "SC:7:2");
  refreshBridgeWindow();
  EXPECT_EQ(controlText(kSymbolsLabelId), "Symbols: none registered");
  EXPECT_TRUE(listItems().empty());
}

// After one refresh the controls already hold the current texts, so a second refresh and a timer
// tick must send none of the counted messages.
TEST_F(BridgeWindow, ARefreshWithNothingNewWritesNothing) {
  registerHost("ESZ5", 0.25, 5890.25, "SC:3:1");
  openBridgeWindow(nullptr);
  MessageCounter::attach(bridgeWindowState().window);
  refreshBridgeWindow();
  SendMessageA(bridgeWindowState().window, WM_TIMER, kRefreshTimerId, 0);
  EXPECT_EQ(MessageCounter::total(), 0);

  // A new symbol rewrites the label once and rebuilds the list with one reset and one add per row:
  // four messages for two rows.
  registerHost("NQZ5", 0.25, 100, "SC:4:1");
  refreshBridgeWindow();
  EXPECT_EQ((MessageCounter::counts()[{kSymbolsLabelId, WM_SETTEXT}]), 1);
  EXPECT_EQ((MessageCounter::counts()[{kSymbolListId, LB_RESETCONTENT}]), 1);
  EXPECT_EQ((MessageCounter::counts()[{kSymbolListId, LB_ADDSTRING}]), 2);
  EXPECT_EQ(MessageCounter::total(), 4);

  // Longer than any fixed read buffer: must still be seen as unchanged.
  const std::string longText(700, 'x');
  MessageCounter::counts().clear();
  // The second call must compare all 700 characters with the control's text and send nothing.
  setTextIfChanged(kMessageLineId, longText);
  setTextIfChanged(kMessageLineId, longText);
  EXPECT_EQ((MessageCounter::counts()[{kMessageLineId, WM_SETTEXT}]), 1);
  EXPECT_EQ(controlText(kMessageLineId), longText);
  // An ID with no control is also passed; only that the call returns is tested.
  setTextIfChanged(9999, "no such control");
  unregisterHost("ESZ5", "SC:3:1");
  unregisterHost("NQZ5", "SC:4:1");
}

// A second open reuses the window instead of creating another.
TEST_F(BridgeWindow, OpeningTwiceKeepsOneWindow) {
  openBridgeWindow(nullptr);
  HWND first = bridgeWindowState().window;
  openBridgeWindow(nullptr);
  EXPECT_EQ(bridgeWindowState().window, first);
  EXPECT_EQ(bridgeWindowCount(), 1);
  EXPECT_TRUE(IsWindowVisible(first));
}

// Both ways of closing only hide the window; reopening shows the same handle with bridge data
// refreshed but leaves the port edit as typed.
TEST_F(BridgeWindow, ClosingHidesAndOpeningShowsTheSameWindowRefreshed) {
  openBridgeWindow(nullptr);
  HWND window = bridgeWindowState().window;
  SetDlgItemTextA(window, kPortEditId, "12345");
  for (const bool useCloseButton : {false, true}) {
    SCOPED_TRACE(useCloseButton ? "Close button" : "caption's close box");
    if (useCloseButton)
      click(kCloseButtonId);
    else
      SendMessageA(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(window));
    EXPECT_FALSE(IsWindowVisible(window));
    registerHost("ESZ5", 0.25, 5890.25, "SC:3:1");
    openBridgeWindow(nullptr);
    EXPECT_EQ(bridgeWindowState().window, window);
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(controlText(kSymbolsLabelId), "Symbols (1):") << "refreshed on opening";
    EXPECT_EQ(controlText(kPortEditId), "12345") << "what the user typed stays";
    unregisterHost("ESZ5", "SC:3:1");
  }
}

// Each typed value is out of range or empty: the edit keeps the typed text, the bridge keeps its
// port, and the range note survives both refresh paths until the window is opened again.
TEST_F(BridgeWindow, ApplyRefusesAPortOutOfRangeAndTheNoteLastsUntilReopened) {
  openBridgeWindow(nullptr);
  HWND window = bridgeWindowState().window;
  const uint16_t port = bridge->port;
  for (const char* typed : {"80", "65536", ""}) {
    SCOPED_TRACE(typed);
    SetDlgItemTextA(window, kPortEditId, typed);
    click(kApplyButtonId);
    EXPECT_EQ(controlText(kMessageLineId), kPortRangeNote);
    EXPECT_EQ(controlText(kPortEditId), typed);
    EXPECT_EQ(bridge->port, port);
  }
  SendMessageA(window, WM_TIMER, kRefreshTimerId, 0);
  refreshBridgeWindow();
  EXPECT_EQ(controlText(kMessageLineId), kPortRangeNote);
  // Opening clears the window's note, so the line falls back to the bridge's error or the sign-in
  // prompt.
  openBridgeWindow(nullptr);
  EXPECT_EQ(controlText(kMessageLineId), quietMessage());
}

// Applying a free port restarts the server there and leaves a note naming the new port.
TEST_F(BridgeWindow, ApplyMovesTheServer) {
  openBridgeWindow(nullptr);
  const uint16_t port = test::freeLoopbackPort();
  SetDlgItemTextA(bridgeWindowState().window, kPortEditId, std::to_string(port).c_str());
  click(kApplyButtonId);
  EXPECT_EQ(bridge->port, port);
  EXPECT_TRUE(bridge->server.isRunning());
  EXPECT_EQ(controlText(kMessageLineId), portChangedNote(port));
  EXPECT_EQ(controlText(kServerLabelId), "Server: Running");
  // The note outlives the timer's refreshes.
  SendMessageA(bridgeWindowState().window, WM_TIMER, kRefreshTimerId, 0);
  EXPECT_EQ(controlText(kMessageLineId), portChangedNote(port));
}

// The edit snaps back to the port in effect, and the failure is shown first as a grey note.
TEST_F(BridgeWindow, ApplyToATakenPortShowsWhyAndThePortInEffect) {
  openBridgeWindow(nullptr);
  const uint16_t before = bridge->port;
  const uint16_t taken = test::freeLoopbackPort();
  // Another socket listening on the port makes the bridge's bind there fail.
  held.push_back(test::listenOnLoopback(taken, false));
  ASSERT_NE(held.back(), kInvalidSocket);
  SetDlgItemTextA(bridgeWindowState().window, kPortEditId, std::to_string(taken).c_str());
  click(kApplyButtonId);
  const std::string why = formatString("port %u is already in use", static_cast<unsigned>(taken));
  EXPECT_EQ(bridge->port, before);
  EXPECT_EQ(controlText(kPortEditId), std::to_string(before)) << "back to the port in effect";
  EXPECT_EQ(controlText(kMessageLineId), why);
  EXPECT_EQ(bridgeWindowState().messageColour, kGrey) << "a note, not yet the error";
  // Reopening drops the note; the same words stay as the bridge's error, in
  // red, and the control is repainted although its text did not change.
  openBridgeWindow(nullptr);
  EXPECT_EQ(controlText(kMessageLineId), why);
  EXPECT_EQ(bridgeWindowState().messageColour, kRed);
  RECT dirty;
  // FALSE asks only for the pending rectangle, without erasing the background.
  EXPECT_TRUE(GetUpdateRect(control(kMessageLineId), &dirty, FALSE));
}

// The test browser records each open, so the test waits for the sign-in's browser launch before
// cancelling.
TEST_F(BridgeWindow, AccountButtonBeginsThenCancelsASignIn) {
  test::TestBrowser browser;
  openBridgeWindow(nullptr);
  click(kAccountButtonId);
  EXPECT_EQ(bridge->signIn.state(), AuthState::WaitingForBrowser);
  EXPECT_EQ(controlText(kMessageLineId), "Opening your web browser to sign in...");
  EXPECT_EQ(controlText(kAccountLabelId), "Account: Waiting for browser sign in...");
  EXPECT_EQ(controlText(kAccountButtonId), "Cancel");
  ASSERT_TRUE(browser.waitForOpens(1));

  click(kAccountButtonId);
  EXPECT_EQ(bridge->signIn.state(), AuthState::NotSignedIn);
  EXPECT_EQ(controlText(kAccountLabelId), "Account: Not signed in");
  EXPECT_EQ(controlText(kAccountButtonId), "Sign In");
  EXPECT_EQ(controlText(kMessageLineId), quietMessage());
  // A study-call pump and a timer refresh after cancelling check that no late result of the
  // cancelled sign-in rewrites the message line.
  pumpOnStudyCall();
  SendMessageA(bridgeWindowState().window, WM_TIMER, kRefreshTimerId, 0);
  EXPECT_EQ(controlText(kMessageLineId), quietMessage()) << "nothing of the sign-in comes back";
  // Drains pending host log lines into the log before its texts are searched.
  log.drain();
  EXPECT_THAT(log.texts(), Contains("Tervanix Bridge: sign in cancelled"));
}

// The note of a begun sign-in lasts while the sign-in runs: once a study call
// has applied its end, the timer's next refresh says how it ended, without
// reopening the window. A note of Apply stays through that.
TEST_F(BridgeWindow, ABegunSignInsNoteGivesWayToHowItEnded) {
  test::TestBrowser browser;
  // Scripted to grant tokens, used only by the last sign-in, the one the browser returns a code
  // to.
  test::ScriptedServer tokenEndpoint;
  tokenEndpoint.script({test::kTokensGranted});
  openBridgeWindow(nullptr);
  HWND window = bridgeWindowState().window;
  const auto timerRefresh = [window] { SendMessageA(window, WM_TIMER, kRefreshTimerId, 0); };

  // Failed: another program holds the callback port.
  {
    // Another socket holding the callback port makes this sign-in fail with the port-in-use
    // message checked below; leaving the block releases the port before the next attempt.
    test::PortHolder callbackPort(kCallbackPort);
    ASSERT_TRUE(callbackPort.holding());
    click(kAccountButtonId);
    EXPECT_EQ(controlText(kMessageLineId), kOpeningBrowserNote);
    ASSERT_TRUE(test::pumpUntilTheSignInEnds(*bridge));
  }
  // The sign-in's end reaches the window only on a refresh after a pump has applied it.
  timerRefresh();
  EXPECT_EQ(controlText(kAccountLabelId), "Account: Sign in failed");
  EXPECT_EQ(controlText(kMessageLineId),
            "Port 31880 is in use (is the Tervanix desktop app signing in?). Close it and try "
            "again.");
  EXPECT_EQ(bridgeWindowState().messageColour, kRed);

  // Refused on the sign-in page while an Apply note stood: the note stays
  // until the window is opened again.
  click(kAccountButtonId);
  ASSERT_TRUE(browser.waitForOpens(1));
  // Port 80 is refused and leaves the range note, which the sign-in's end must not overwrite.
  SetDlgItemTextA(window, kPortEditId, "80");
  click(kApplyButtonId);
  test::browserReturns(browser, "error=access_denied&error_description=User%20cancelled");
  ASSERT_TRUE(test::pumpUntilTheSignInEnds(*bridge));
  timerRefresh();
  EXPECT_EQ(controlText(kAccountLabelId), "Account: Sign in failed");
  EXPECT_EQ(controlText(kMessageLineId), kPortRangeNote);
  // Reopening drops the Apply note, so the sign-in's failure description shows, in red.
  openBridgeWindow(nullptr);
  EXPECT_EQ(controlText(kMessageLineId), "User cancelled");
  EXPECT_EQ(bridgeWindowState().messageColour, kRed);

  // Signed in: the note holds through refreshes while the browser is out,
  // then the line says the app is connected.
  click(kAccountButtonId);
  ASSERT_TRUE(browser.waitForOpens(2));
  // While the browser is out, refreshes keep the grey opening note.
  timerRefresh();
  EXPECT_EQ(controlText(kMessageLineId), kOpeningBrowserNote);
  EXPECT_EQ(bridgeWindowState().messageColour, kGrey);
  // A returned code lets the sign-in finish against the scripted token endpoint.
  test::browserReturns(browser, "code=c");
  ASSERT_TRUE(test::pumpUntilTheSignInEnds(*bridge));
  timerRefresh();
  EXPECT_EQ(controlText(kAccountLabelId), "Account: Signed in");
  EXPECT_EQ(controlText(kAccountButtonId), "Sign Out");
  EXPECT_EQ(controlText(kMessageLineId), "Connected to the Tervanix app.");
  EXPECT_EQ(bridgeWindowState().messageColour, kGrey);
}

TEST_F(BridgeWindow, AccountButtonSignsOut) {
  // Credentials valid for an hour are saved before the bridge is rebuilt, since the fixture's
  // bridge was made without them.
  AuthTokens stored;
  stored.accessToken = "stored-access";
  stored.email = "trader@example.com";
  stored.expiresUtc = nowSeconds() + 3600;
  ASSERT_TRUE(saveCredentials(stored));
  // A bridge made now restores the stored sign-in.
  const uint16_t port = bridge->port;
  // Re-attaching on the same port rebuilds the bridge, so its pointer is fetched again.
  detachHost();
  attachHost(port);
  bridge = currentBridge();
  openBridgeWindow(nullptr);
  EXPECT_EQ(controlText(kAccountLabelId), "Account: trader@example.com");
  EXPECT_EQ(controlText(kAccountButtonId), "Sign Out");
  EXPECT_EQ(controlText(kMessageLineId), "Connected to the Tervanix app.");

  // Signing out takes effect at once, with no pump or timer refresh before the checks.
  click(kAccountButtonId);
  EXPECT_EQ(bridge->signIn.state(), AuthState::NotSignedIn);
  EXPECT_EQ(controlText(kAccountLabelId), "Account: Not signed in");
  EXPECT_EQ(controlText(kAccountButtonId), "Sign In");
  EXPECT_EQ(controlText(kMessageLineId), quietMessage());
}

// Destroying frees the window, both fonts and the list cache and unregisters the class; a second
// destroy with nothing open is also exercised.
TEST_F(BridgeWindow, DestroyingFreesTheWindowAndTheNextOpenMakesANewOne) {
  openBridgeWindow(nullptr);
  HWND first = bridgeWindowState().window;
  SetDlgItemTextA(first, kPortEditId, "12345");
  destroyBridgeWindow();
  EXPECT_FALSE(IsWindow(first));
  EXPECT_EQ(bridgeWindowState().window, nullptr);
  EXPECT_EQ(bridgeWindowState().normalFont, nullptr);
  EXPECT_EQ(bridgeWindowState().titleFont, nullptr);
  EXPECT_TRUE(bridgeWindowState().symbolListCache.empty());
  EXPECT_EQ(bridgeWindowCount(), 0);
  EXPECT_FALSE(bridgeClassRegistered());
  destroyBridgeWindow();

  registerHost("ESZ5", 0.25, 5890.25, "SC:3:1");
  openBridgeWindow(nullptr);
  ASSERT_NE(bridgeWindowState().window, nullptr);
  EXPECT_TRUE(runsTheBridgeProcedure(bridgeWindowState().window));
  EXPECT_NE(bridgeWindowState().normalFont, nullptr);
  EXPECT_EQ(controlText(kPortEditId), std::to_string(bridge->port)) << "filled afresh";
  EXPECT_EQ(listItems().size(), 1u) << "the list is filled afresh, not taken from a cache";
  unregisterHost("ESZ5", "SC:3:1");
}

// Two ways a foreign class under the bridge's name can be registered: before the bridge ever
// registered, or after its window was destroyed. Either way opening must replace the class and
// never call the foreign procedure.
TEST_F(BridgeWindow, AClassOfItsNameWithAnotherProcedureIsReplaced) {
  struct Case {
    const char* how;
    bool oursFirst;  // the bridge registered its class, then the other took its place
  };
  for (const Case& c : {Case{"left by an earlier image of the module", false},
                        Case{"put in the place of ours", true}}) {
    SCOPED_TRACE(c.how);
    if (c.oursFirst) {
      openBridgeWindow(nullptr);
      // Destroyed directly, so no window of the bridge's class remains and registerForeignClass
      // can take the name.
      DestroyWindow(bridgeWindowState().window);
    }
    ASSERT_TRUE(registerForeignClass());
    foreignCalls = 0;
    openBridgeWindow(nullptr);
    HWND window = bridgeWindowState().window;
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(runsTheBridgeProcedure(window));
    EXPECT_EQ(foreignCalls, 0);
    EXPECT_EQ(controlText(kAccountLabelId), "Account: Not signed in");
    SendMessageA(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(window)) << "the bridge's procedure hides rather than destroys";
    EXPECT_FALSE(IsWindowVisible(window));
    // Each round ends with neither a window nor a registered class, so the next case starts from
    // that state.
    destroyBridgeWindow();
    EXPECT_FALSE(bridgeClassRegistered());
  }
}

// A window of the other class still exists, so its class cannot be
// unregistered: no window is made from a procedure that is not ours.
TEST_F(BridgeWindow, AClassOfItsNameThatCannotBeReplacedMakesNoWindow) {
  // The foreign window keeps the foreign class registered, so the bridge can neither unregister it
  // nor register its own.
  ASSERT_TRUE(registerForeignClass());
  HWND foreign = CreateWindowExA(0, kBridgeWindowClass, "other", WS_POPUP, 0, 0, 10, 10, nullptr,
                                 nullptr, GetModuleHandleA(nullptr), nullptr);
  ASSERT_NE(foreign, nullptr);
  // Drained and cleared so that the only line counted is the one this open logs.
  log.drain();
  log.lines.clear();
  foreignCalls = 0;
  openBridgeWindow(nullptr);
  EXPECT_EQ(bridgeWindowState().window, nullptr);
  EXPECT_EQ(foreignCalls, 0);
  log.drain();
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].text,
            "Tervanix Bridge: could not create the bridge window (error 1412)");  // has windows
  EXPECT_TRUE(log.lines[0].show);

  // With the foreign window gone its class can be replaced, so opening succeeds.
  DestroyWindow(foreign);
  openBridgeWindow(nullptr);
  ASSERT_NE(bridgeWindowState().window, nullptr);
  EXPECT_TRUE(runsTheBridgeProcedure(bridgeWindowState().window));
}

// registered stays false after a failed registration, so a later call tries again; once it
// succeeds, calls only make a window.
HWND makeOwner(int x, int y) {
  static bool registered = false;
  if (!registered) {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "TervanixTestChart";
    registered = RegisterClassA(&windowClass) != 0;
  }
  return CreateWindowA("TervanixTestChart", "chart", WS_OVERLAPPEDWINDOW, x, y, 500, 400, nullptr,
                       nullptr, GetModuleHandleA(nullptr), nullptr);
}

// The bridge window is placed at its owner's top-left corner plus the layout offset, keeps its
// first owner while open, and goes when that owner is destroyed, as Windows destroys owned windows
// with their owner.
TEST_F(BridgeWindow, SitsBesideItsOwnerAndGoesWithIt) {
  const int offset = bridgeWindowLayout(screenDpi()).ownerOffset;
  HWND firstChart = makeOwner(100, 80);
  ASSERT_NE(firstChart, nullptr);
  openBridgeWindow(firstChart);
  HWND window = bridgeWindowState().window;
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(GetWindow(window, GW_OWNER), firstChart);
  RECT rect;
  GetWindowRect(window, &rect);
  EXPECT_EQ(rect.left, 100 + offset);
  EXPECT_EQ(rect.top, 80 + offset);

  HWND secondChart = makeOwner(300, 200);
  openBridgeWindow(secondChart);
  EXPECT_EQ(GetWindow(window, GW_OWNER), firstChart) << "an open window keeps its owner";

  DestroyWindow(firstChart);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(bridgeWindowState().window, nullptr);
  // The next open takes the new chart as owner and position.
  openBridgeWindow(secondChart);
  ASSERT_NE(bridgeWindowState().window, nullptr);
  GetWindowRect(bridgeWindowState().window, &rect);
  EXPECT_EQ(rect.left, 300 + offset);
  EXPECT_EQ(rect.top, 200 + offset);
  destroyBridgeWindow();
  DestroyWindow(secondChart);
}

// The owner passed here makes creation fail; the failure is logged once as a shown line, and a
// later open with no owner succeeds.
TEST_F(BridgeWindow, FailureToCreateIsLoggedOnceAndRetriedLater) {
  log.drain();
  log.lines.clear();
  openBridgeWindow(reinterpret_cast<void*>(static_cast<uintptr_t>(0xdead0)));
  EXPECT_EQ(bridgeWindowState().window, nullptr);
  log.drain();
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].text, "Tervanix Bridge: could not create the bridge window (error 1400)");
  EXPECT_TRUE(log.lines[0].show);
  openBridgeWindow(nullptr);
  EXPECT_NE(bridgeWindowState().window, nullptr);
}

// Without an attached bridge the window still opens but shows placeholders, and Apply and the
// account button change nothing, not even the note.
TEST(BridgeWindowWithoutBridge, ShowsNothingAndDoesNothing) {
  ASSERT_EQ(currentBridge(), nullptr);
  openBridgeWindow(nullptr);
  ASSERT_NE(bridgeWindowState().window, nullptr);
  EXPECT_EQ(controlText(kAccountLabelId), "Account: --");
  EXPECT_EQ(controlText(kPortEditId), "");
  SetDlgItemTextA(bridgeWindowState().window, kPortEditId, "80");
  click(kApplyButtonId);
  click(kAccountButtonId);
  EXPECT_EQ(controlText(kMessageLineId), "");
  EXPECT_EQ(bridgeWindowState().windowNote.text, "");
  // Not a fixture test, so nothing else destroys the window it opened.
  destroyBridgeWindow();
}

}  // namespace
}  // namespace tvx
