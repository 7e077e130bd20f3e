/*
 * Without native windows, each entry point does nothing.
 */
#include "ui/bridge_window.h"

namespace tvx {

void openBridgeWindow(void*) {}

void destroyBridgeWindow() {}

void releaseBridgeWindowClassAtUnload() {}

}  // namespace tvx
