#pragma once

#include <cstdint>

#include "base/socket_io.h"

namespace tvx {

// Which call failed, and the platform's error code for it, so that each user
// can explain the failure in its own words.
struct ListenFailure {
  const char* call = "";  // "socket()", "bind()" or "listen()"
  int code = 0;
};

// A non-blocking listening socket on 127.0.0.1 or ::1 that holds `port`
// alone and that child processes do not inherit. kInvalidSocket with
// `failure` set when it cannot be had.
SocketHandle openLoopbackListener(IpFamily family, uint16_t port, int backlog,
                                  ListenFailure& failure);

}  // namespace tvx
