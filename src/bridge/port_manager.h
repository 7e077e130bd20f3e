#pragma once

#include <cstdint>
#include <string>

namespace tvx {

// Starts the bridge's server on `port` with the client callbacks installed; on
// success the bridge's port is set and the status file says active. When the
// port is taken and the status file says the desktop app's bridge holds it,
// the error names the desktop app.
bool startServer(uint16_t port, std::string& error);

// Moves the running bridge to `port` (the window's Apply command), going back to
// the old port when the new one fails. True when the bridge listens on `port`.
bool changePort(uint16_t port, std::string& error);

}  // namespace tvx
