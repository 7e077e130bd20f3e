#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "ui/window_view.h"

// The Win32 side of the bridge window. Everything here runs on the study
// thread (the host's user-interface thread), so the state needs no lock; data
// of other threads arrives only through readWindowSnapshot.
namespace tvx {

inline constexpr UINT_PTR kRefreshTimerId = 1;
inline constexpr UINT kRefreshPeriodMs = 1000;

struct BridgeWindowState {
  HWND window = nullptr;
  // The module instance the window class is registered under by this image
  // of the module; null while it is not registered.
  HINSTANCE classInstance = nullptr;
  HFONT normalFont = nullptr;  // made at the first creation, freed by destroyBridgeWindow
  HFONT titleFont = nullptr;
  Colour serverColour = kBlack;
  Colour appColour = kBlack;
  Colour messageColour = kGrey;
  // The last command's result; replaced only by the next command and
  // cleared by openBridgeWindow, never by the timer's refreshes (which show a
  // begun sign-in's note only while that sign-in runs).
  WindowNote windowNote;
  // The items last put into the list box, in list order.
  std::vector<std::string> symbolListCache;
};

BridgeWindowState& bridgeWindowState();

LRESULT CALLBACK bridgeWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Registers the class (replacing a stale one of the same name), makes the
// fonts once, then the window (hidden), its twelve controls and the refresh
// timer. False when the class or the
// window could not be made; GetLastError() says why.
bool createBridgeWindow(HWND owner);

// Brings every control up to date from the bridge; nothing without a window
// or a bridge.
void refreshBridgeWindow();

// Puts the bridge's port into the edit box (only at creation and after an
// Apply, so the timer never overwrites what the user is typing).
void fillPortEdit();

void onApplyPort();
void onAccountButton();

// The one way controls get their text: an unchanged text is not written
// again, so the refresh neither flickers nor disturbs typing. Nothing when the
// window or the control is missing.
void setTextIfChanged(int controlId, const std::string& text);

}  // namespace tvx
