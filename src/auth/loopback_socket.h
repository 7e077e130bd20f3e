#pragma once

#include <cstdint>
#include <string>

// The few socket operations of the sign-in listener, over Winsock 2.2 or BSD
// sockets.

namespace tvx {

// A SOCKET on Windows, a file descriptor elsewhere.
using LoopbackSocket = uintptr_t;
inline constexpr LoopbackSocket kNoLoopbackSocket = ~LoopbackSocket{0};

// Winsock wants a start and a cleanup around each user; nothing on POSIX.
class SocketLibraryScope {
 public:
  SocketLibraryScope();
  ~SocketLibraryScope();
  SocketLibraryScope(const SocketLibraryScope&) = delete;
  SocketLibraryScope& operator=(const SocketLibraryScope&) = delete;

 private:
  bool started_ = false;
};

struct ListenAttempt {
  LoopbackSocket socket = kNoLoopbackSocket;  // listening, when valid
  bool socketCreated = false;                 // false: socket() itself failed
  int errorCode = 0;                          // of the failed bind or listen
};

// A listening TCP socket on 127.0.0.1:`port`, backlog 4, that no other socket
// can share the port with.
ListenAttempt listenOnLoopback(uint16_t port);

bool isPortInUseError(int errorCode);

// Waits up to `timeoutMs` for `socket` to become readable: 1 readable, 0 time
// passed, -1 error (for a listening socket: it was closed or shut down).
int waitSocketReadable(LoopbackSocket socket, int timeoutMs);

// The next connection, or kNoLoopbackSocket.
LoopbackSocket acceptLoopbackConnection(LoopbackSocket listener);

void setReceiveTimeout(LoopbackSocket socket, int timeoutMs);

// Bytes read (at most `size`), 0 when the peer closed, -1 on error or time-out.
int receiveFromSocket(LoopbackSocket socket, char* buffer, int size);

// One send call; true when it took every byte.
bool sendOnce(LoopbackSocket socket, const std::string& bytes);

void shutdownSending(LoopbackSocket socket);

void closeLoopbackSocket(LoopbackSocket socket);

// Makes a wait on `listener` in another thread end at once. Windows can only
// do that by closing it (returns true: the socket is gone); POSIX shuts it
// down and leaves the descriptor to its owner (returns false), so the number
// cannot be reused under the waiting thread.
bool interruptListener(LoopbackSocket listener);

}  // namespace tvx
