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

// Closes the window, frees its fonts and unregisters its class; the last
// chart leaving calls it.
void destroyBridgeWindow();

// At module unload (the host frees the module; not at process exit): the
// window class is unregistered when no window of it remains. The loader lock
// is held, so nothing else is touched.
void releaseBridgeWindowClassAtUnload();

}  // namespace tvx
