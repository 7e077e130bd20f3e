#pragma once

namespace tvx {

// The status window. Until it lands, opening shows nothing and there is
// nothing to destroy.
inline void openBridgeWindow(void* /*parentWindow*/) {}
inline void destroyBridgeWindow() {}

}  // namespace tvx
