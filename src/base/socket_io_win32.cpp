/*
 * Winsock versions of the socket operations. Each call that can fail reads WSAGetLastError right
 * away and hands it back through `error`, or 0 on success. A listener is built in this order: open
 * a socket, set the options that govern binding (exclusive use, IPv6-only), bind to loopback, then
 * listen; Winsock takes those options only before the bind. Accepted clients are made non-blocking
 * here, so the sends and waits below return at once. Every call needs a successful
 * socketLibraryStart first.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <vector>

#include "base/socket_io.h"

namespace tvx {

bool socketLibraryStart() {
  WSADATA data;
  // Requests Winsock 2.2; WSAStartup signals success with 0, and a failed start leaves nothing to
  // release.
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void socketLibraryRelease() {
  WSACleanup();
}

bool isAddressInUse(int error) {
  return error == WSAEADDRINUSE;
}

bool isAddressNotAvailable(int error) {
  return error == WSAEADDRNOTAVAIL;
}

bool isFamilyNotSupported(int error) {
  return error == WSAEAFNOSUPPORT;
}

bool isWouldBlock(int error) {
  return error == WSAEWOULDBLOCK;
}

SocketHandle openStreamSocket(IpFamily family, int& error) {
  const int domain = family == IpFamily::V4 ? AF_INET : AF_INET6;
  // Overlapped like socket()'s own, but never inherited by a child process.
  const SOCKET handle = WSASocketW(domain, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                   WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  // INVALID_SOCKET is the all-ones value that kInvalidSocket also holds, so the handle is returned
  // as it is on failure.
  error = handle == INVALID_SOCKET ? WSAGetLastError() : 0;
  return handle;
}

// Without it another process could bind the same port with SO_REUSEADDR and
// take over our connections.
void claimPortExclusively(SocketHandle socket) {
  const BOOL on = TRUE;
  setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
             sizeof on);
}

void setIpv6Only(SocketHandle socket) {
  const DWORD on = 1;
  // IPV6_V6ONLY takes a DWORD here and has to be set before the socket is bound.
  setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on), sizeof on);
}

bool bindLoopback(SocketHandle socket, IpFamily family, uint16_t port, int& error) {
  int result;
  if (family == IpFamily::V4) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 lets the system choose a free port.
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
  error = result == 0 ? 0 : WSAGetLastError();
  return result == 0;
}

bool startListening(SocketHandle socket, int backlog, int& error) {
  const int result = listen(socket, backlog);
  error = result == 0 ? 0 : WSAGetLastError();
  return result == 0;
}

void setNonBlocking(SocketHandle socket) {
  u_long on = 1;
  ioctlsocket(socket, FIONBIO, &on);
}

bool isAcceptRetryable(int error) {
  // Would-block means nothing was pending, and a reset means the client left before it was taken;
  // an interrupted or in-progress call can simply be repeated.
  return error == WSAEWOULDBLOCK || error == WSAECONNRESET || error == WSAEINTR ||
         error == WSAEINPROGRESS;
}

bool waitReportsPendingConnections() {
  return false;
}

SocketHandle acceptClient(SocketHandle listener) {
  int error = 0;
  return acceptClient(listener, error);
}

SocketHandle acceptClient(SocketHandle listener, int& error) {
  const SOCKET client = accept(listener, nullptr, nullptr);
  error = client == INVALID_SOCKET ? WSAGetLastError() : 0;
  if (client == INVALID_SOCKET)
    return kInvalidSocket;
  // Set explicitly, so that later receives and sends on the client return at once rather than
  // block.
  setNonBlocking(client);
  // 1048576 is 1024 * 1024; if setting it fails, the system default stays in place.
  const int sendBuffer = 1048576;
  setsockopt(client, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&sendBuffer),
             sizeof sendBuffer);
  const BOOL on = TRUE;
  setsockopt(client, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  return client;
}

long receiveSome(SocketHandle socket, char* buffer, size_t size, int& error) {
  // The size is narrowed to int because recv takes an int; SOCKET_ERROR is -1, the failure value
  // callers expect.
  const int received = recv(socket, buffer, static_cast<int>(size), 0);
  error = received == SOCKET_ERROR ? WSAGetLastError() : 0;
  return received;
}

long sendSome(SocketHandle socket, const char* data, size_t size, int& error) {
  // The flags are 0: Winsock raises no SIGPIPE, and the client socket is already non-blocking.
  const int sent = send(socket, data, static_cast<int>(size), 0);
  error = sent == SOCKET_ERROR ? WSAGetLastError() : 0;
  return sent;
}

long sendGathered(SocketHandle socket, const SendSpan* spans, size_t count, int& error) {
  std::vector<WSABUF> pieces(count);
  for (size_t i = 0; i < count; ++i)
    pieces[i] = WSABUF{static_cast<ULONG>(spans[i].size), const_cast<char*>(spans[i].data)};
  DWORD sent = 0;
  const int result =
      WSASend(socket, pieces.data(), static_cast<DWORD>(pieces.size()), &sent, 0, nullptr, nullptr);
  error = result == SOCKET_ERROR ? WSAGetLastError() : 0;
  // On success the count comes from `sent`, which may fall short of the spans' total when the send
  // buffer fills.
  return result == SOCKET_ERROR ? -1 : static_cast<long>(sent);
}

// WSAPoll, not select: select's set holds FD_SETSIZE (64) sockets, and a
// client left out of it would not be served until others went away.
int waitSockets(std::vector<WatchedSocket>& sockets, uint32_t timeoutMs) {
  std::vector<WSAPOLLFD> watched(sockets.size());
  for (size_t i = 0; i < sockets.size(); ++i) {
    watched[i].fd = static_cast<SOCKET>(sockets[i].socket);
    // POLLRDNORM also reports a pending connection on a listener; hang-ups and errors come back in
    // revents without being asked for.
    watched[i].events = static_cast<SHORT>((sockets[i].wantsRead ? POLLRDNORM : 0) |
                                           (sockets[i].wantsWrite ? POLLWRNORM : 0));
    sockets[i].readable = false;
    sockets[i].writable = false;
  }
  const int result =
      WSAPoll(watched.data(), static_cast<ULONG>(watched.size()), static_cast<INT>(timeoutMs));
  // Any WSAPoll failure is reported as -1, and the caller does not learn its code.
  if (result == SOCKET_ERROR)
    return -1;
  int count = 0;
  for (size_t i = 0; i < watched.size(); ++i) {
    // Both flags come from this poll alone, since they were cleared before it.
    sockets[i].readable = (watched[i].revents & (POLLRDNORM | POLLHUP | POLLERR)) != 0;
    sockets[i].writable = (watched[i].revents & POLLWRNORM) != 0;
    if (sockets[i].readable || sockets[i].writable)
      ++count;
  }
  return count;
}

void shutdownSending(SocketHandle socket) {
  shutdown(socket, SD_SEND);
}

void shutdownBoth(SocketHandle socket) {
  shutdown(socket, SD_BOTH);
}

void closeSocket(SocketHandle socket) {
  closesocket(socket);
}

// A shutdown does not end a select on a listening socket; closing it does.
bool interruptListener(SocketHandle listener) {
  // The caller must not close the listener afterwards: true tells it the socket is already gone.
  closesocket(listener);
  return true;
}

}  // namespace tvx
