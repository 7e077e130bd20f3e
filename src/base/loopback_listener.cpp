/*
 * Opens a loopback listening socket step by step through the platform socket helpers. When a step
 * fails, the socket is closed and the step's name and error code are reported through `failure`.
 * It also decides which IPv6 failures only mean the machine has no IPv6.
 */
#include "base/loopback_listener.h"

namespace tvx {

SocketHandle openLoopbackListener(IpFamily family, uint16_t port, int backlog,
                                  ListenFailure& failure) {
  int code = 0;
  const SocketHandle listener = openStreamSocket(family, code);
  if (listener == kInvalidSocket) {
    failure = {"socket()", code};
    return kInvalidSocket;
  }
  // Both options are set before bind, because they govern how the port is bound.
  claimPortExclusively(listener);
  if (family == IpFamily::V6)
    setIpv6Only(listener);
  if (!bindLoopback(listener, family, port, code)) {
    failure = {"bind()", code};
    closeSocket(listener);
    return kInvalidSocket;
  }
  if (!startListening(listener, backlog, code)) {
    failure = {"listen()", code};
    closeSocket(listener);
    return kInvalidSocket;
  }
  // Non-blocking mode is set last, only on a socket that is already listening.
  setNonBlocking(listener);
  return listener;
}

bool isNoIpv6Failure(const ListenFailure& failure) {
  // Only these two codes mean IPv6 is absent; every other code counts as a real failure.
  return isFamilyNotSupported(failure.code) || isAddressNotAvailable(failure.code);
}

}  // namespace tvx
