#pragma once

namespace tvx {

// The status and control window, one per loaded module, shared by all charts.
// Study thread only: the window is created there, so the host's message loop
// delivers its messages there too. Where there are no native windows (POSIX)
// both do nothing.

// Shows the window, owned by `ownerWindow` (the chart's window, or null) when
// it has to be created; brings an existing one forward and refreshes it.
// A failure is logged.
void openBridgeWindow(void* ownerWindow);

// Closes the window and frees its fonts; the last chart leaving calls it.
void destroyBridgeWindow();

}  // namespace tvx
