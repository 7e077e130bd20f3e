// soak_clients: many WebSocket clients on raw sockets in one process, for the
// soak run. Written on plain POSIX sockets so that they cost little next to the
// bridge they load.
//
//   soak_clients PORT KEPT CHURNING
//
// First a stalled client connects (it shrinks its receive buffer, completes the
// handshake and never reads again, so the bridge must drop it), then KEPT
// clients that read everything until the bridge closes them, and CHURNING
// clients that stay one to three seconds, close, and come back, over and over.
// Prints "ready" once the stalled and kept clients are open, a status line
// every 10 s, and at the end one line per client (see soak_check.h). Ends when
// every kept client has been closed by the bridge, or on SIGTERM.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "soak_check.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class Role { Stalled, Kept, Churning };

const char* roleName(Role role) {
  return role == Role::Stalled ? "stalled" : role == Role::Kept ? "kept" : "churning";
}

struct Client {
  Client(Role role, int index) : role(role), index(index) {}

  Role role = Role::Kept;
  int index = 0;
  int fd = -1;
  bool open = false;  // handshake done
  bool everOpen = false;
  std::string in;
  soak::StreamCheck check;
  std::string end = "open";  // how the last connection ended
  int sessions = 0;
  int abnormalEnds = 0;  // connections that ended without the close handshake
  bool closing = false;  // a churning client that sent its close frame
  Clock::time_point leaveAt{};
};

volatile sig_atomic_t stopRequested = 0;

void onSignal(int) {
  stopRequested = 1;
}

const char kRequest[] =
    "GET /soak HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

bool sendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool connectClient(Client& client, uint16_t port) {
  client.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (client.fd < 0)
    return false;
  if (client.role == Role::Stalled) {
    // A small window, so the bridge's send buffer fills within seconds.
    const int bytes = 4096;
    ::setsockopt(client.fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(client.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      !sendAll(client.fd, kRequest)) {
    ::close(client.fd);
    client.fd = -1;
    return false;
  }
  client.open = false;
  client.closing = false;
  client.in.clear();
  client.check.startConnection();
  ++client.sessions;
  return true;
}

void closeConnection(Client& client, const std::string& how) {
  client.check.endConnection(client.role == Role::Kept && how.rfind("close ", 0) == 0);
  ::close(client.fd);
  client.fd = -1;
  client.open = false;
  client.end = how;
}

// A masked close frame with status 1000.
std::string closeFrame() {
  return std::string("\x88\x82\x00\x00\x00\x00\x03\xe8", 8);
}

// Parses what arrived; false when the connection is over.
bool takeInput(Client& client) {
  if (!client.open) {
    const size_t end = client.in.find("\r\n\r\n");
    if (end == std::string::npos)
      return true;
    if (client.in.compare(0, 12, "HTTP/1.1 101") != 0) {
      closeConnection(client, "refused");
      return false;
    }
    client.open = true;
    client.everOpen = true;
    client.in.erase(0, end + 4);
  }
  size_t at = 0;
  while (client.in.size() - at >= 2) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(client.in.data() + at);
    const int opcode = bytes[0] & 0x0F;
    uint64_t length = bytes[1] & 0x7F;
    size_t header = 2;
    if (length == 126) {
      if (client.in.size() - at < 4)
        break;
      length = (uint64_t{bytes[2]} << 8) | bytes[3];
      header = 4;
    } else if (length == 127) {
      if (client.in.size() - at < 10)
        break;
      length = 0;
      for (int i = 2; i < 10; ++i)
        length = (length << 8) | bytes[i];
      header = 10;
    }
    if (client.in.size() - at - header < length)
      break;
    const std::string_view payload(client.in.data() + at + header, length);
    at += header + length;
    if (opcode == 1) {
      client.check.take(payload);
    } else if (opcode == 8) {
      const int code = payload.size() >= 2 ? (static_cast<unsigned char>(payload[0]) << 8) |
                                                 static_cast<unsigned char>(payload[1])
                                           : 0;
      if (!client.closing)
        sendAll(client.fd, closeFrame());
      closeConnection(client, "close " + std::to_string(code));
      return false;
    }
  }
  client.in.erase(0, at);
  return true;
}

void readClient(Client& client) {
  static char buffer[262144];
  const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, 0);
  if (n > 0) {
    client.in.append(buffer, static_cast<size_t>(n));
    takeInput(client);
    return;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN))
    return;
  // A connection still opening when the bridge stops was never dropped.
  if (client.open)
    ++client.abnormalEnds;
  closeConnection(client, n == 0 ? "closed without a close frame" : "reset");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: soak_clients PORT KEPT CHURNING\n");
    return 2;
  }
  const auto port = static_cast<uint16_t>(std::atoi(argv[1]));
  const int keptCount = std::atoi(argv[2]);
  const int churningCount = std::atoi(argv[3]);
  ::signal(SIGTERM, onSignal);
  ::signal(SIGINT, onSignal);
  std::mt19937 random(7);
  std::uniform_int_distribution<int> stayMs(1000, 3000);

  std::vector<Client> clients;
  clients.emplace_back(Role::Stalled, 0);
  for (int i = 0; i < keptCount; ++i)
    clients.emplace_back(Role::Kept, i);
  for (int i = 0; i < churningCount; ++i)
    clients.emplace_back(Role::Churning, i);

  // The stalled client goes first and alone, so the bridge numbers it 1.
  const auto start = Clock::now();
  bool ready = false;
  size_t connected = 0;
  auto nextStatus = start + std::chrono::seconds(10);
  while (!stopRequested) {
    const auto now = Clock::now();
    // Open the next client once the one before is open (or was refused).
    if (connected < clients.size() &&
        (connected == 0 || clients[connected - 1].everOpen || clients[connected - 1].fd < 0)) {
      Client& client = clients[connected];
      if (!connectClient(client, port)) {
        std::fprintf(stderr, "soak_clients: cannot connect to port %u\n", port);
        return 1;
      }
      client.leaveAt = now + std::chrono::milliseconds(stayMs(random));
      ++connected;
    }
    if (!ready && connected == clients.size() &&
        (clients.back().everOpen || clients.back().fd < 0)) {
      ready = true;
      std::printf("ready\n");
      std::fflush(stdout);
    }
    std::vector<pollfd> waits;
    std::vector<Client*> owners;
    bool keptLeft = false;
    for (Client& client : clients) {
      if (client.role == Role::Kept && client.fd >= 0)
        keptLeft = true;
      if (client.role == Role::Churning && client.fd < 0 && client.sessions > 0 && keptLeft) {
        // Back in again.
        if (connectClient(client, port))
          client.leaveAt = now + std::chrono::milliseconds(stayMs(random));
      }
      if (client.role == Role::Churning && client.open && !client.closing &&
          now >= client.leaveAt) {
        client.closing = true;
        sendAll(client.fd, closeFrame());
      }
      // The stalled client reads only its handshake answer.
      if (client.fd >= 0 && (client.role != Role::Stalled || !client.open)) {
        waits.push_back(pollfd{client.fd, POLLIN, 0});
        owners.push_back(&client);
      }
    }
    if (connected == clients.size() && ready && !keptLeft)
      break;
    ::poll(waits.data(), waits.size(), 100);
    for (size_t i = 0; i < waits.size(); ++i) {
      if (waits[i].revents != 0)
        readClient(*owners[i]);
    }
    if (Clock::now() >= nextStatus) {
      nextStatus += std::chrono::seconds(10);
      uint64_t messages = 0;
      uint64_t missed = 0;
      int open = 0;
      for (const Client& client : clients) {
        if (client.role == Role::Kept) {
          messages += client.check.messages();
          missed += client.check.missedRecords();
        }
        open += client.open ? 1 : 0;
      }
      std::printf("status raw: %d open, kept clients received %llu messages, missed %llu records\n",
                  open, static_cast<unsigned long long>(messages),
                  static_cast<unsigned long long>(missed));
      std::fflush(stdout);
    }
  }

  for (Client& client : clients) {
    if (client.fd >= 0)
      closeConnection(client, client.end == "open" ? "still open at the end" : client.end);
    std::printf("%s\n", soak::resultLine("raw-" + std::string(roleName(client.role)) + "-" +
                                             std::to_string(client.index),
                                         roleName(client.role), client.check, client.end,
                                         client.sessions, client.abnormalEnds)
                            .c_str());
  }
  std::fflush(stdout);
  return 0;
}
