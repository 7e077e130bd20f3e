#include "base/text.h"
#include "bridge/bridge.h"
#include "ui/bridge_window_win32.h"
#include "ui/window_layout.h"
#include "ui/window_snapshot.h"

namespace tvx {
namespace {

// A colour that changes without its text would otherwise show only at the
// control's next repaint (an Apply error shown grey as a note turns red as
// the bridge's error once the note is gone, with the same words).
void setColour(Colour& current, Colour wanted, int controlId) {
  if (current == wanted)
    return;
  current = wanted;
  if (HWND control = GetDlgItem(bridgeWindowState().window, controlId))
    InvalidateRect(control, nullptr, TRUE);
}

void refreshSymbolList(BridgeWindowState& state, const WindowView& view) {
  setTextIfChanged(kSymbolsLabelId, view.symbolsLabel);
  if (view.symbolItems == state.symbolListCache)
    return;
  state.symbolListCache = view.symbolItems;
  HWND list = GetDlgItem(state.window, kSymbolListId);
  if (list == nullptr)
    return;
  SendMessageA(list, WM_SETREDRAW, FALSE, 0);
  SendMessageA(list, LB_RESETCONTENT, 0, 0);
  for (const std::string& item : state.symbolListCache)
    SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
  SendMessageA(list, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(list, nullptr, TRUE);
}

}  // namespace

void setTextIfChanged(int controlId, const std::string& text) {
  HWND window = bridgeWindowState().window;
  HWND control = window != nullptr ? GetDlgItem(window, controlId) : nullptr;
  if (control == nullptr)
    return;
  // Read whole, however long: a text cut at a fixed buffer would never match
  // a longer one and would be rewritten on every refresh.
  std::string current(static_cast<size_t>(GetWindowTextLengthA(control)) + 1, '\0');
  current.resize(static_cast<size_t>(
      GetWindowTextA(control, current.data(), static_cast<int>(current.size()))));
  if (current == text)
    return;
  SetWindowTextA(control, text.c_str());
}

void refreshBridgeWindow() {
  BridgeWindowState& state = bridgeWindowState();
  Bridge* bridge = currentBridge();
  if (state.window == nullptr || bridge == nullptr)
    return;
  // Every lock is taken and let go inside the snapshot, before any window call.
  const WindowView view = composeWindowView(readWindowSnapshot(*bridge), state.windowNote);
  setTextIfChanged(kAccountLabelId, view.account);
  setColour(state.serverColour, view.serverColour, kServerLabelId);
  setTextIfChanged(kServerLabelId, view.server);
  setColour(state.appColour, view.appColour, kAppLabelId);
  setTextIfChanged(kAppLabelId, view.app);
  refreshSymbolList(state, view);
  setColour(state.messageColour, view.message.colour, kMessageLineId);
  setTextIfChanged(kMessageLineId, view.message.text);
  setTextIfChanged(kAccountButtonId, view.accountButton);
}

void fillPortEdit() {
  Bridge* bridge = currentBridge();
  if (bridgeWindowState().window == nullptr || bridge == nullptr)
    return;
  char text[32];
  formatInto(text, sizeof text, "%d", static_cast<int>(bridge->port));
  setTextIfChanged(kPortEditId, text);
}

}  // namespace tvx
