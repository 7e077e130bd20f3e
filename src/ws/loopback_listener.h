#pragma once

#include <cstdint>
#include <string>

#include "ws/socket_io.h"

namespace tvx {

// A non-blocking listening socket on 127.0.0.1 or ::1 that holds `port` alone.
// On failure returns kInvalidSocket and sets `error` to a sentence for the
// user; "port N is already in use" when another socket holds the port (the
// bridge looks for "already in use" to explain a conflict).
SocketHandle openLoopbackListener(IpFamily family, uint16_t port, std::string& error);

}  // namespace tvx
