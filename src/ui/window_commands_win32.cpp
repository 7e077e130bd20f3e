/*
 * Win32 handlers for the Apply and account buttons. Each does nothing without a current bridge,
 * stores the command's note in the window state, and refreshes at once rather than waiting for the
 * timer.
 */
#include "bridge/bridge.h"
#include "ui/bridge_window_win32.h"
#include "ui/window_commands.h"
#include "ui/window_layout.h"

namespace tvx {

void onApplyPort() {
  BridgeWindowState& state = bridgeWindowState();
  if (currentBridge() == nullptr)
    return;
  // Fifteen characters are plenty for a port; the rest is not read.
  char text[16] = {};
  // The zeroed buffer makes a failed read an empty text, which portFromInput refuses because it
  // gives 0.
  GetDlgItemTextA(state.window, kPortEditId, text, sizeof text);
  const ApplyOutcome outcome = applyPortCommand(text);
  // Only the note is taken from the outcome; the other WindowNote fields keep their defaults.
  state.windowNote = WindowNote{outcome.note};
  if (outcome.showPortInEffect)
    fillPortEdit();
  refreshBridgeWindow();
}

void onAccountButton() {
  BridgeWindowState& state = bridgeWindowState();
  Bridge* bridge = currentBridge();
  if (bridge == nullptr)
    return;
  state.windowNote = accountCommand(*bridge);
  refreshBridgeWindow();
}

}  // namespace tvx
