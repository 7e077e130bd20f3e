#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "auth/support/raw_http.h"

namespace tvx::test {
namespace {

// All bits set can never equal a descriptor cast from a non-negative int.
constexpr uintptr_t kNone = ~uintptr_t{0};

sockaddr_in loopback(uint16_t port) {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

RawConnection::RawConnection() : socket_(kNone) {}

RawConnection::~RawConnection() {
  close();
}

bool RawConnection::connect(uint16_t port) {
  close();
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0)
    return false;
  sockaddr_in address = loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return false;
  }
  socket_ = static_cast<uintptr_t>(fd);
  return true;
}

bool RawConnection::send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n =
        ::send(static_cast<int>(socket_), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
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
  // Polling in 50 ms slices keeps rechecking the deadline while nothing arrives; a timeout of 2000
  // ms allows about 40 quiet slices.
  while (std::chrono::steady_clock::now() < giveUp) {
    pollfd entry = {static_cast<int>(socket_), POLLIN, 0};
    if (::poll(&entry, 1, 50) <= 0)
      continue;
    ssize_t n = ::recv(static_cast<int>(socket_), buffer, sizeof buffer, 0);
    // Zero is the peer's orderly close this waits for; an error also stops the loop, keeping what
    // arrived.
    if (n <= 0)
      break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

void RawConnection::close() {
  if (socket_ != kNone)
    ::close(static_cast<int>(socket_));
  socket_ = kNone;
}

std::string rawExchange(uint16_t port, const std::string& request) {
  RawConnection connection;
  if (!connection.connect(port) || !connection.send(request))
    return std::string();
  return connection.readUntilClosed();
}

PortHolder::PortHolder(uint16_t port) : socket_(kNone) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0)
    return;
  // Linux lets no two sockets listen on a port even so; this only keeps
  // connections of earlier tests in TIME_WAIT from blocking the bind.
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = loopback(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 1) != 0) {
    ::close(fd);
    return;
  }
  socket_ = static_cast<uintptr_t>(fd);
}

PortHolder::~PortHolder() {
  if (socket_ != kNone)
    ::close(static_cast<int>(socket_));
}

bool PortHolder::holding() const {
  return socket_ != kNone;
}

}  // namespace tvx::test
