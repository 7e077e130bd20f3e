/*
 * POSIX side of the tests' client sockets: numeric IPv4 or IPv6 text is parsed into a
 * sockaddr_storage, then close-on-exec sockets connect, bind or listen on it. Errors come back as
 * errno values, which the two refusal helpers compare against.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "support/test_socket.h"

namespace tvx::test {
namespace {

// Tries IPv4 text first, then IPv6; false for anything else, host names included, since inet_pton
// parses only numeric addresses. length receives the size of the structure that was filled.
bool fillAddress(const std::string& address, uint16_t port, sockaddr_storage& storage,
                 socklen_t& length) {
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
  sockaddr_storage storage;
  socklen_t length = 0;
  // Preset so an address that fails to parse reports EINVAL.
  error = EINVAL;
  if (!fillAddress(address, port, storage, length))
    return kInvalidSocket;
  const int handle = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (handle < 0) {
    error = errno;
    return kInvalidSocket;
  }
  // Only positive sizes are applied; zero leaves the system default.
  if (receiveBufferBytes > 0)
    setsockopt(handle, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
  if (connect(handle, reinterpret_cast<const sockaddr*>(&storage), length) != 0) {
    error = errno;
    // The failed socket is closed here, so a caller owns a handle only when one is returned.
    close(handle);
    return kInvalidSocket;
  }
  error = 0;
  return handle;
}

bool isConnectionRefused(int error) {
  return error == ECONNREFUSED;
}

bool isConnectionRefusedOrReset(int error) {
  return error == ECONNREFUSED || error == ECONNRESET;
}

// Binds port 0 so the system picks a free loopback port, reads it back with getsockname, then
// closes; 0 when bind or getsockname fails. The port is free only at the moment of asking.
uint16_t freeLoopbackPort() {
  const int handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  uint16_t port = 0;
  if (bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(handle);
  return port;
}

bool ipv6LoopbackUsable() {
  const int handle = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (handle < 0)
    return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  // Binding to ::1 with port 0 is enough to tell whether IPv6 loopback works here.
  const bool usable = bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(handle);
  return usable;
}

SocketHandle listenOnLoopback(uint16_t port, bool reuseAddress) {
  const int handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (reuseAddress)
    setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(handle, 4) != 0) {
    close(handle);
    return kInvalidSocket;
  }
  return handle;
}

}  // namespace tvx::test
