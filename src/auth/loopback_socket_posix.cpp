/*
 * Implements the sign-in listener's socket operations over BSD sockets. A LoopbackSocket carries
 * the descriptor as an unsigned integer, and fd and handle convert between the two. Interrupted
 * system calls are retried, or reported as time passed rather than as an error. interruptListener
 * only shuts the listener down, so its owner still closes it.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "auth/loopback_socket.h"

namespace tvx {
namespace {

int fd(LoopbackSocket socket) {
  return static_cast<int>(socket);
}

// A negative return from socket or accept4 becomes kNoLoopbackSocket, the value callers test for.
LoopbackSocket handle(int fd) {
  return fd < 0 ? kNoLoopbackSocket : static_cast<LoopbackSocket>(fd);
}

}  // namespace

SocketLibraryScope::SocketLibraryScope() = default;
SocketLibraryScope::~SocketLibraryScope() = default;

ListenAttempt listenOnLoopback(uint16_t port) {
  ListenAttempt attempt;
  // SOCK_CLOEXEC keeps the descriptor out of programs the host starts with exec, which would
  // otherwise go on holding the port.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (listener < 0) {
    attempt.errorCode = errno;
    return attempt;
  }
  attempt.socketCreated = true;
  // Linux never lets two sockets listen on one port; SO_REUSEADDR only stops
  // connections of an earlier sign-in in TIME_WAIT from blocking the bind.
  int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 4) != 0) {
    // errno from whichever of bind or listen failed; isPortInUseError tells whether another socket
    // holds the port.
    attempt.errorCode = errno;
    ::close(listener);
    return attempt;
  }
  attempt.socket = handle(listener);
  return attempt;
}

bool isPortInUseError(int errorCode) {
  return errorCode == EADDRINUSE;
}

int waitSocketReadable(LoopbackSocket socket, int timeoutMs) {
  pollfd entry = {};
  entry.fd = fd(socket);
  entry.events = POLLIN;
  const int ready = ::poll(&entry, 1, timeoutMs);
  if (ready < 0)
    return errno == EINTR ? 0 : -1;
  if (ready == 0)
    return 0;
  // A listener that was shut down reports a hang-up.
  if ((entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (entry.revents & POLLIN) == 0)
    return -1;
  // A hang-up that still has data waiting reaches here, so pending bytes are read before the end
  // is seen.
  return 1;
}

LoopbackSocket acceptLoopbackConnection(LoopbackSocket listener) {
  return handle(::accept4(fd(listener), nullptr, nullptr, SOCK_CLOEXEC));
}

void setReceiveTimeout(LoopbackSocket socket, int timeoutMs) {
  timeval timeout = {};
  timeout.tv_sec = timeoutMs / 1000;
  // 5000 ms gives 5 s and 0 µs; 1500 ms gives 1 s and 500000 µs.
  timeout.tv_usec = (timeoutMs % 1000) * 1000;
  ::setsockopt(fd(socket), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

int receiveFromSocket(LoopbackSocket socket, char* buffer, int size) {
  for (;;) {
    const ssize_t got = ::recv(fd(socket), buffer, static_cast<size_t>(size), 0);
    if (got < 0 && errno == EINTR)
      continue;
    // Once the SO_RCVTIMEO time-out passes, recv fails with EAGAIN, so a timed-out read returns -1
    // like any error.
    return got < 0 ? -1 : static_cast<int>(got);
  }
}

bool sendOnce(LoopbackSocket socket, const std::string& bytes) {
  // MSG_NOSIGNAL: a browser that went away must not raise SIGPIPE in the host.
  const ssize_t sent = ::send(fd(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL);
  // A partial send counts as failure; there is no second call for the rest.
  return sent == static_cast<ssize_t>(bytes.size());
}

// Signals end-of-stream while reads still work, so the browser sees the reply end and can close
// its side first.
void shutdownSending(LoopbackSocket socket) {
  ::shutdown(fd(socket), SHUT_WR);
}

void closeLoopbackSocket(LoopbackSocket socket) {
  // Closing kNoLoopbackSocket does nothing, so a failed accept can be passed here unchecked.
  if (socket != kNoLoopbackSocket)
    ::close(fd(socket));
}

bool interruptListener(LoopbackSocket listener) {
  ::shutdown(fd(listener), SHUT_RDWR);
  // The shutdown wakes the other thread's poll with a hang-up, which waitSocketReadable turns into
  // -1; the descriptor stays open for its owner to close.
  return false;
}

}  // namespace tvx
