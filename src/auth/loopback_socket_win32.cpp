#include <winsock2.h>
// After winsock2.h, which must come before windows.h.
#include <windows.h>

#include "auth/loopback_socket.h"

namespace tvx {
namespace {

SOCKET native(LoopbackSocket socket) {
  return static_cast<SOCKET>(socket);
}

}  // namespace

SocketLibraryScope::SocketLibraryScope() {
  WSADATA data;
  // started_ records whether Winsock 2.2 started, so the destructor calls WSACleanup only to match
  // a WSAStartup that succeeded.
  started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

SocketLibraryScope::~SocketLibraryScope() {
  if (started_)
    WSACleanup();
}

ListenAttempt listenOnLoopback(uint16_t port) {
  ListenAttempt attempt;
  SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) {
    attempt.errorCode = WSAGetLastError();
    return attempt;
  }
  // Lets the caller tell a socket that could not be made from one that made it but failed to bind
  // or listen.
  attempt.socketCreated = true;
  // No other program may bind the port beside us and take the callback.
  BOOL on = TRUE;
  setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
             sizeof on);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  // Binding to INADDR_LOOPBACK keeps the port out of reach of other machines; listen then allows a
  // backlog of 4.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == SOCKET_ERROR ||
      listen(listener, 4) == SOCKET_ERROR) {
    attempt.errorCode = WSAGetLastError();
    closesocket(listener);
    return attempt;
  }
  attempt.socket = static_cast<LoopbackSocket>(listener);
  return attempt;
}

// True only for WSAEADDRINUSE, the code bind sets when the port is already taken.
bool isPortInUseError(int errorCode) {
  return errorCode == WSAEADDRINUSE;
}

int waitSocketReadable(LoopbackSocket socket, int timeoutMs) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(native(socket), &readable);
  timeval timeout = {};
  // For example, 2500 ms becomes tv_sec 2 and tv_usec 500000; Winsock ignores select's first
  // argument.
  timeout.tv_sec = timeoutMs / 1000;
  timeout.tv_usec = (timeoutMs % 1000) * 1000;
  const int ready = select(0, &readable, nullptr, nullptr, &timeout);
  if (ready == SOCKET_ERROR)
    return -1;
  // Returns -1 on error, 0 on timeout and 1 when readable.
  return ready == 0 ? 0 : 1;
}

LoopbackSocket acceptLoopbackConnection(LoopbackSocket listener) {
  SOCKET connection = accept(native(listener), nullptr, nullptr);
  return connection == INVALID_SOCKET ? kNoLoopbackSocket : static_cast<LoopbackSocket>(connection);
}

void setReceiveTimeout(LoopbackSocket socket, int timeoutMs) {
  // On Windows SO_RCVTIMEO takes a DWORD of milliseconds; a recv that runs past it fails and
  // yields -1.
  DWORD timeout = static_cast<DWORD>(timeoutMs);
  setsockopt(native(socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
             sizeof timeout);
}

int receiveFromSocket(LoopbackSocket socket, char* buffer, int size) {
  const int got = recv(native(socket), buffer, size, 0);
  // 0 passes through and means the peer closed its side.
  return got == SOCKET_ERROR ? -1 : got;
}

bool sendOnce(LoopbackSocket socket, const std::string& bytes) {
  const int sent = send(native(socket), bytes.data(), static_cast<int>(bytes.size()), 0);
  // A partial send counts as failure, and the rest is never sent.
  return sent == static_cast<int>(bytes.size());
}

void shutdownSending(LoopbackSocket socket) {
  shutdown(native(socket), SD_SEND);
}

void closeLoopbackSocket(LoopbackSocket socket) {
  // The empty handle is skipped, so closing it twice or closing no socket does nothing.
  if (socket != kNoLoopbackSocket)
    closesocket(native(socket));
}

bool interruptListener(LoopbackSocket listener) {
  // Closing the listener makes a select or accept waiting on it return with an error; the result
  // is always true.
  closesocket(native(listener));
  return true;
}

}  // namespace tvx
