/*
 * Opens the server's listening socket on one family's loopback address. It creates the socket,
 * claims the port exclusively, makes an IPv6 socket IPv6-only, binds, listens and then switches to
 * non-blocking. A failing step closes the socket, returns kInvalidSocket and leaves a message
 * naming that step in `error`.
 */
#include "ws/loopback_listener.h"

#include "base/text.h"

namespace tvx {

SocketHandle openLoopbackListener(IpFamily family, uint16_t port, std::string& error) {
  int code = 0;
  const SocketHandle listener = openStreamSocket(family, code);
  if (listener == kInvalidSocket) {
    error = "socket() failed: " + socketErrorText(code);
    return kInvalidSocket;
  }
  claimPortExclusively(listener);
  if (family == IpFamily::V6)
    setIpv6Only(listener);
  if (!bindLoopback(listener, family, port, code)) {
    error = isAddressInUse(code)
                ? formatString("port %u is already in use", static_cast<unsigned>(port))
                : "bind() failed: " + socketErrorText(code);
    closeSocket(listener);
    return kInvalidSocket;
  }
  if (!startListening(listener, 16, code)) {
    error = "listen() failed: " + socketErrorText(code);
    closeSocket(listener);
    return kInvalidSocket;
  }
  setNonBlocking(listener);
  return listener;
}

}  // namespace tvx
