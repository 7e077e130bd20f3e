/*
 * Builds the wake signal from a UDP socket that is bound and connected to itself on the loopback
 * address. raise sends it one byte, which makes it readable. clear reads datagrams until none is
 * left; nonblocking mode makes the empty read fail instead of waiting.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "base/wake_signal.h"

namespace tvx {

WakeSignal::~WakeSignal() {
  close();
}

bool WakeSignal::open(int& error) {
  close();
  const SOCKET handle =
      WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (handle == INVALID_SOCKET) {
    error = WSAGetLastError();
    return false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  u_long nonBlocking = 1;
  // Binding to port 0 lets the system pick a port; getsockname reads that port back, so connect
  // aims the socket at itself.
  if (bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ioctlsocket(handle, FIONBIO, &nonBlocking) != 0) {
    error = WSAGetLastError();
    closesocket(handle);
    return false;
  }
  error = 0;
  handle_ = handle;
  return true;
}

void WakeSignal::close() {
  if (handle_ == kInvalidSocket)
    return;
  closesocket(handle_);
  handle_ = kInvalidSocket;
}

void WakeSignal::raise() {
  const char one = 1;
  send(handle_, &one, 1, 0);
}

void WakeSignal::clear() {
  char drained[64];
  while (recv(handle_, drained, sizeof drained, 0) > 0) {
  }
}

}  // namespace tvx
