#include <winsock2.h>
#include <ws2tcpip.h>

#include "support/test_socket.h"

namespace tvx::test {
namespace {

// The tests' own Winsock reference, held for the life of the test program.
void ensureWinsock() {
  static const bool started = socketLibraryStart();
  (void)started;
}

bool fillAddress(const std::string& address, uint16_t port, sockaddr_storage& storage,
                 int& length) {
  storage = {};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    length = sizeof(sockaddr_in);
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    length = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

// The port a socket got when bound to the loopback address of `family` and
// `port` (0: any free one), then closed; 0 when the bind failed.
uint16_t bindAndRelease(IpFamily family, uint16_t port) {
  ensureWinsock();
  sockaddr_storage storage;
  int length = 0;
  fillAddress(family == IpFamily::V4 ? "127.0.0.1" : "::1", port, storage, length);
  const SOCKET handle = socket(storage.ss_family, SOCK_STREAM, IPPROTO_TCP);
  if (handle == INVALID_SOCKET)
    return 0;
  uint16_t bound = 0;
  if (bind(handle, reinterpret_cast<const sockaddr*>(&storage), length) == 0 &&
      getsockname(handle, reinterpret_cast<sockaddr*>(&storage), &length) == 0) {
    bound = ntohs(storage.ss_family == AF_INET
                      ? reinterpret_cast<const sockaddr_in*>(&storage)->sin_port
                      : reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
  }
  closesocket(handle);
  return bound;
}

}  // namespace

SocketHandle connectLoopback(const std::string& address, uint16_t port, int& error,
                             int receiveBufferBytes) {
  ensureWinsock();
  sockaddr_storage storage;
  int length = 0;
  error = WSAEINVAL;
  if (!fillAddress(address, port, storage, length))
    return kInvalidSocket;
  const SOCKET handle = socket(storage.ss_family, SOCK_STREAM, IPPROTO_TCP);
  if (handle == INVALID_SOCKET) {
    error = WSAGetLastError();
    return kInvalidSocket;
  }
  if (receiveBufferBytes > 0) {
    setsockopt(handle, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBufferBytes),
               sizeof receiveBufferBytes);
  }
  if (connect(handle, reinterpret_cast<const sockaddr*>(&storage), length) != 0) {
    error = WSAGetLastError();
    closesocket(handle);
    return kInvalidSocket;
  }
  error = 0;
  return handle;
}

bool isConnectionRefused(int error) {
  return error == WSAECONNREFUSED;
}

bool isConnectionRefusedOrReset(int error) {
  return error == WSAECONNREFUSED || error == WSAECONNRESET;
}

// The server takes ::1 as well where there is IPv6, so a port is free only
// when both addresses are; the system picks from its ephemeral range, where
// other programs' connections come and go.
uint16_t freeLoopbackPort() {
  const bool ipv6 = ipv6LoopbackUsable();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const uint16_t port = bindAndRelease(IpFamily::V4, 0);
    if (port != 0 && (!ipv6 || bindAndRelease(IpFamily::V6, port) == port))
      return port;
  }
  return 0;
}

bool ipv6LoopbackUsable() {
  return bindAndRelease(IpFamily::V6, 0) != 0;
}

SocketHandle listenOnLoopback(uint16_t port, bool reuseAddress, IpFamily family) {
  ensureWinsock();
  sockaddr_storage storage;
  int length = 0;
  fillAddress(family == IpFamily::V4 ? "127.0.0.1" : "::1", port, storage, length);
  const SOCKET handle = socket(storage.ss_family, SOCK_STREAM, IPPROTO_TCP);
  const BOOL on = TRUE;
  if (reuseAddress)
    setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
  if (bind(handle, reinterpret_cast<const sockaddr*>(&storage), length) != 0 ||
      listen(handle, 4) != 0) {
    closesocket(handle);
    return kInvalidSocket;
  }
  return handle;
}

}  // namespace tvx::test
