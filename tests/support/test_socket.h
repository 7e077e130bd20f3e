#pragma once

#include <cstdint>
#include <string>

#include "base/socket_io.h"

// The client side of the tests' sockets: what the server itself never does.
namespace tvx::test {

// A blocking TCP connection to `address` ("127.0.0.1", "::1", ...) and `port`;
// kInvalidSocket with `error` set when it fails. A receive buffer size other
// than 0 is set before connecting.
SocketHandle connectLoopback(const std::string& address, uint16_t port, int& error,
                             int receiveBufferBytes = 0);
bool isConnectionRefused(int error);
// Refused, or accepted into a closing listener's backlog and reset: turned away either way.
bool isConnectionRefusedOrReset(int error);

// A port on 127.0.0.1, and on ::1 where there is IPv6, that no socket holds
// at the moment of asking.
uint16_t freeLoopbackPort();
// True when a socket can be bound to ::1 here.
bool ipv6LoopbackUsable();

// A socket of another party bound to 127.0.0.1:`port` (or [::1]:`port`) and
// listening, with SO_REUSEADDR when asked; kInvalidSocket when the bind or
// listen fails.
SocketHandle listenOnLoopback(uint16_t port, bool reuseAddress, IpFamily family = IpFamily::V4);

}  // namespace tvx::test
