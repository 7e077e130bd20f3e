#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The few socket operations of the WebSocket server and the sign-in listener,
// over Winsock on Windows and BSD sockets elsewhere. Calls that can fail
// report the socket error code of this platform (WSAGetLastError / errno)
// through `error`, captured at once so that nothing in between can overwrite
// it.

namespace tvx {

#ifdef _WIN32
using SocketHandle = uintptr_t;  // SOCKET, without pulling winsock2.h into every includer
inline constexpr SocketHandle kInvalidSocket = ~static_cast<uintptr_t>(0);
#else
using SocketHandle = int;
inline constexpr SocketHandle kInvalidSocket = -1;
#endif

enum class IpFamily { V4, V6 };

// Winsock must be started before any socket call and released once per start;
// elsewhere there is nothing to start.
bool socketLibraryStart();
void socketLibraryRelease();

bool isAddressInUse(int error);
// The address is not one of this machine's (EADDRNOTAVAIL, WSAEADDRNOTAVAIL).
bool isAddressNotAvailable(int error);
// The address family is not supported at all (EAFNOSUPPORT, WSAEAFNOSUPPORT).
bool isFamilyNotSupported(int error);
bool isWouldBlock(int error);

// A TCP socket that child processes of the host do not inherit (the host may
// start a browser for the sign-in, which must not keep our port open).
SocketHandle openStreamSocket(IpFamily family, int& error);
// No other socket may bind the port while this one holds it, and the port can
// be bound again as soon as this socket is closed.
void claimPortExclusively(SocketHandle socket);
// An IPv6 socket that never takes IPv4 connections.
void setIpv6Only(SocketHandle socket);
// Binds to 127.0.0.1 or ::1, never to another interface.
bool bindLoopback(SocketHandle socket, IpFamily family, uint16_t port, int& error);
bool startListening(SocketHandle socket, int backlog, int& error);
void setNonBlocking(SocketHandle socket);

// Accepts one pending connection and readies it for serving: non-blocking, a
// 1 MiB send buffer, Nagle's algorithm off. kInvalidSocket when none is had.
SocketHandle acceptClient(SocketHandle listener);
// The same, with the platform's code for the failure when none is had.
SocketHandle acceptClient(SocketHandle listener, int& error);
// An accept failure that says only that no connection was pending or that one
// went away before it was taken; any other failure means the listener itself
// is unusable (a shut-down listener polls readable and fails every accept).
bool isAcceptRetryable(int error);

// One recv/send call. Returns the byte count, 0 for an orderly shutdown on
// receive, or -1 with `error` set. Sending never raises SIGPIPE.
long receiveSome(SocketHandle socket, char* buffer, size_t size, int& error);
long sendSome(SocketHandle socket, const char* data, size_t size, int& error);

// Hands the spans, in order, to one non-blocking send. Returns the byte count
// taken (a part of the whole when the socket's buffer filled), or -1 with
// `error` set. Never raises SIGPIPE.
struct SendSpan {
  const char* data;
  size_t size;
};
long sendGathered(SocketHandle socket, const SendSpan* spans, size_t count, int& error);

// One socket of a wait, and what the wait found it ready for.
struct WatchedSocket {
  SocketHandle socket = kInvalidSocket;
  bool wantsRead = true;    // a hang-up or an error is reported either way
  bool wantsWrite = false;  // wake when it can take more bytes
  bool readable = false;    // readable, hung up or failed: the receive that follows says which
  bool writable = false;    // only when wantsWrite
};

// Waits up to `timeoutMs` until one of `sockets` is ready. Returns -1 when the
// wait failed, else the number of ready sockets. Any number of sockets.
int waitSockets(std::vector<WatchedSocket>& sockets, uint32_t timeoutMs);

// The same for readability alone; `readable[i]` tells for `sockets[i]`.
int waitReadable(const std::vector<SocketHandle>& sockets, uint32_t timeoutMs,
                 std::vector<bool>& readable);

// Whether a wait reports a listener with connections pending as readable every
// time. Wine does not always report it again while connections are still
// pending, so there a listener is tried on every pass instead.
bool waitReportsPendingConnections();

void shutdownSending(SocketHandle socket);
void shutdownBoth(SocketHandle socket);
void closeSocket(SocketHandle socket);

// Makes a wait on `listener` in another thread end at once. Windows can only
// do that by closing it (returns true: the socket is gone); POSIX shuts it
// down and leaves the descriptor to its owner (returns false), so the number
// cannot be reused under the waiting thread.
bool interruptListener(SocketHandle listener);

}  // namespace tvx
