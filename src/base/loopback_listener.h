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

// Whether a ::1 listener failed only because this machine has no IPv6: the
// family is not supported (no IPv6 stack), or ::1 is not one of its addresses
// (IPv6 turned off on the loopback interface). Then nobody can listen on ::1
// and 127.0.0.1 alone serves every client. Any other failure, above all
// another socket holding the port on ::1, must fail the start as a failure on
// 127.0.0.1 does: clients that resolve "localhost" to ::1 first would reach
// that other socket instead.
bool isNoIpv6Failure(const ListenFailure& failure);

}  // namespace tvx
