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

uint16_t freeLoopbackPort() {
  ensureWinsock();
  const SOCKET handle = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  uint16_t port = 0;
  if (bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  closesocket(handle);
  return port;
}

bool ipv6LoopbackUsable() {
  ensureWinsock();
  const SOCKET handle = socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
  if (handle == INVALID_SOCKET)
    return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool usable = bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  closesocket(handle);
  return usable;
}

SocketHandle listenOnLoopback(uint16_t port, bool reuseAddress) {
  ensureWinsock();
  const SOCKET handle = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  const BOOL on = TRUE;
  if (reuseAddress)
    setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(handle, 4) != 0) {
    closesocket(handle);
    return kInvalidSocket;
  }
  return handle;
}

}  // namespace tvx::test
