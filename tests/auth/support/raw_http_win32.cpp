#include <winsock2.h>
// After winsock2.h, which must come before windows.h.
#include <windows.h>

#include <chrono>

#include "auth/support/raw_http.h"

namespace tvx::test {
namespace {

constexpr uintptr_t kNone = ~uintptr_t{0};

sockaddr_in loopback(uint16_t port) {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Requests Winsock 2.2; each successful start must be matched by one WSACleanup, which the
// destructors do only when started_ is true.
bool startWinsock() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

}  // namespace

RawConnection::RawConnection() : socket_(kNone), started_(startWinsock()) {}

RawConnection::~RawConnection() {
  close();
  if (started_)
    WSACleanup();
}

bool RawConnection::connect(uint16_t port) {
  close();
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET)
    return false;
  sockaddr_in address = loopback(port);
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    closesocket(s);
    return false;
  }
  socket_ = static_cast<uintptr_t>(s);
  return true;
}

bool RawConnection::send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    int n = ::send(static_cast<SOCKET>(socket_), bytes.data() + done,
                   static_cast<int>(bytes.size() - done), 0);
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string RawConnection::readUntilClosed(int timeoutMs) {
  std::string out;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buffer[4096];
  while (std::chrono::steady_clock::now() < giveUp) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(static_cast<SOCKET>(socket_), &readable);
    timeval slice = {0, 50000};
    // Winsock ignores select's first argument; a 50 ms slice with no data, or an error, loops back
    // to recheck the deadline.
    if (select(0, &readable, nullptr, nullptr, &slice) <= 0)
      continue;
    int n = recv(static_cast<SOCKET>(socket_), buffer, sizeof buffer, 0);
    // Zero is the server's close; an error ends the read too, returning what came before.
    if (n <= 0)
      break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

void RawConnection::close() {
  if (socket_ != kNone)
    closesocket(static_cast<SOCKET>(socket_));
  socket_ = kNone;
}

std::string rawExchange(uint16_t port, const std::string& request) {
  RawConnection connection;
  if (!connection.connect(port) || !connection.send(request))
    return std::string();
  return connection.readUntilClosed();
}

PortHolder::PortHolder(uint16_t port) : socket_(kNone), started_(startWinsock()) {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET)
    return;
  BOOL on = TRUE;
  // SO_EXCLUSIVEADDRUSE keeps any other socket from binding this address and port while it is
  // held, as another program would.
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
  sockaddr_in address = loopback(port);
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(s, 1) != 0) {
    closesocket(s);
    return;
  }
  socket_ = static_cast<uintptr_t>(s);
}

PortHolder::~PortHolder() {
  if (socket_ != kNone)
    closesocket(static_cast<SOCKET>(socket_));
  if (started_)
    WSACleanup();
}

bool PortHolder::holding() const {
  return socket_ != kNone;
}

}  // namespace tvx::test
