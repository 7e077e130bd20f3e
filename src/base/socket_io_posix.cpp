#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/socket_io.h"

namespace tvx {

bool socketLibraryStart() {
  return true;
}

void socketLibraryRelease() {}

bool isAddressInUse(int error) {
  return error == EADDRINUSE;
}

bool isAddressNotAvailable(int error) {
  return error == EADDRNOTAVAIL;
}

bool isFamilyNotSupported(int error) {
  return error == EAFNOSUPPORT;
}

bool isWouldBlock(int error) {
  return error == EWOULDBLOCK || error == EAGAIN;
}

SocketHandle openStreamSocket(IpFamily family, int& error) {
  const int domain = family == IpFamily::V4 ? AF_INET : AF_INET6;
  const int handle = socket(domain, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  error = handle < 0 ? errno : 0;
  return handle;
}

// Linux's SO_REUSEADDR is not Windows': it never lets a second socket bind a
// port that a listening socket holds (whatever options that second socket
// sets), so the port stays ours alone; sharing would take SO_REUSEPORT on both
// sides, which we never set. What it does allow is binding while connections
// of an earlier listener on the port linger in TIME_WAIT. Without it, every
// connection the server closed first (stop's 1001 closes, dropped clients,
// rejected handshakes) would hold the port for a minute, and a restart on the
// same port would fail as "already in use".
void claimPortExclusively(SocketHandle socket) {
  const int on = 1;
  setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

void setIpv6Only(SocketHandle socket) {
  const int on = 1;
  setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
}

bool bindLoopback(SocketHandle socket, IpFamily family, uint16_t port, int& error) {
  int result;
  if (family == IpFamily::V4) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    result = bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    result = bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  error = result == 0 ? 0 : errno;
  return result == 0;
}

bool startListening(SocketHandle socket, int backlog, int& error) {
  const int result = listen(socket, backlog);
  error = result == 0 ? 0 : errno;
  return result == 0;
}

void setNonBlocking(SocketHandle socket) {
  const int flags = fcntl(socket, F_GETFL, 0);
  if (flags >= 0)
    fcntl(socket, F_SETFL, flags | O_NONBLOCK);
}

bool isAcceptRetryable(int error) {
  // Linux hands pending network errors of the new connection to accept.
  return isWouldBlock(error) || error == EINTR || error == ECONNABORTED || error == EPROTO ||
         error == ENETDOWN || error == ENOPROTOOPT || error == EHOSTDOWN || error == ENONET ||
         error == EHOSTUNREACH || error == ENETUNREACH;
}

bool waitReportsPendingConnections() {
  return true;
}

SocketHandle acceptClient(SocketHandle listener) {
  int error = 0;
  return acceptClient(listener, error);
}

SocketHandle acceptClient(SocketHandle listener, int& error) {
  const int client = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  error = client < 0 ? errno : 0;
  if (client < 0)
    return kInvalidSocket;
  const int sendBuffer = 1048576;
  setsockopt(client, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
  const int on = 1;
  setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return client;
}

long receiveSome(SocketHandle socket, char* buffer, size_t size, int& error) {
  const ssize_t received = recv(socket, buffer, size, 0);
  error = received < 0 ? errno : 0;
  return static_cast<long>(received);
}

long sendSome(SocketHandle socket, const char* data, size_t size, int& error) {
  // A peer that reset the connection would otherwise kill the host with SIGPIPE.
  const ssize_t sent = send(socket, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
  error = sent < 0 ? errno : 0;
  return static_cast<long>(sent);
}

long sendGathered(SocketHandle socket, const SendSpan* spans, size_t count, int& error) {
  std::vector<iovec> pieces(count);
  for (size_t i = 0; i < count; ++i)
    pieces[i] = iovec{const_cast<char*>(spans[i].data), spans[i].size};
  msghdr message{};
  message.msg_iov = pieces.data();
  message.msg_iovlen = pieces.size();
  const ssize_t sent = sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
  error = sent < 0 ? errno : 0;
  return static_cast<long>(sent);
}

// poll, not select: the host may hold more descriptors than FD_SETSIZE, and
// select cannot watch a descriptor numbered at or above it.
int waitSockets(std::vector<WatchedSocket>& sockets, uint32_t timeoutMs) {
  std::vector<pollfd> watched(sockets.size());
  for (size_t i = 0; i < sockets.size(); ++i) {
    watched[i].fd = sockets[i].socket;
    watched[i].events = static_cast<short>((sockets[i].wantsRead ? POLLIN : 0) |
                                           (sockets[i].wantsWrite ? POLLOUT : 0));
    sockets[i].readable = false;
    sockets[i].writable = false;
  }
  const int result = poll(watched.data(), watched.size(), static_cast<int>(timeoutMs));
  if (result < 0)
    return errno == EINTR ? 0 : -1;  // a signal is no failure: the caller waits again
  int count = 0;
  for (size_t i = 0; i < watched.size(); ++i) {
    // A hang-up or an error is readable too: the recv that follows reports it.
    sockets[i].readable = (watched[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    sockets[i].writable = (watched[i].revents & POLLOUT) != 0;
    if (sockets[i].readable || sockets[i].writable)
      ++count;
  }
  return count;
}

void shutdownSending(SocketHandle socket) {
  shutdown(socket, SHUT_WR);
}

void shutdownBoth(SocketHandle socket) {
  shutdown(socket, SHUT_RDWR);
}

void closeSocket(SocketHandle socket) {
  close(socket);
}

bool interruptListener(SocketHandle listener) {
  shutdown(listener, SHUT_RDWR);
  return false;
}

}  // namespace tvx
