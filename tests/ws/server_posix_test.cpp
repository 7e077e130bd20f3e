#include <dirent.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "server_fixture.h"
#include "ws/frame_encoding.h"

namespace tvx::test {
namespace {

using PosixServer = ServerTest;

// The host may hold more descriptors than select can watch; the server's own
// sockets then get numbers at or above FD_SETSIZE.
TEST_F(PosixServer, ServesSocketsNumberedPastFdSetSize) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlim_t needed = FD_SETSIZE + 64;
  if (limit.rlim_cur < needed) {
    if (limit.rlim_max < needed)
      GTEST_SKIP() << "cannot open " << needed << " descriptors here";
    rlimit raised = limit;
    raised.rlim_cur = needed;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
  }
  std::vector<int> fillers;
  for (;;) {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    if (fd >= FD_SETSIZE) {
      close(fd);
      break;
    }
    fillers.push_back(fd);
  }

  server.messageHandler = [](WsServer& s, ClientId id, const std::string& text) {
    s.sendText(id, "echo:" + text);
  };
  startServer();
  RawClient client("127.0.0.1", port);
  ASSERT_TRUE(client.openWebSocket());
  ASSERT_TRUE(client.send(clientFrame(kOpText, "high")));
  ServerFrame frame;
  ASSERT_TRUE(client.readFrame(frame));
  EXPECT_EQ(frame.payload, "echo:high");
  server.stop();

  for (int fd : fillers)
    close(fd);
  setrlimit(RLIMIT_NOFILE, &limit);
}

// The server's end of `client`'s connection: the socket of this process whose
// peer is the client's address; -1 if there is none.
int serverEndOf(SocketHandle client) {
  sockaddr_storage own{};
  socklen_t ownLength = sizeof own;
  if (getsockname(client, reinterpret_cast<sockaddr*>(&own), &ownLength) != 0)
    return -1;
  DIR* descriptors = opendir("/proc/self/fd");
  if (descriptors == nullptr)
    return -1;
  int found = -1;
  while (const dirent* entry = readdir(descriptors)) {
    const int fd = std::atoi(entry->d_name);
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    if (entry->d_name[0] != '.' && fd != client &&
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0 &&
        peerLength == ownLength && std::memcmp(&peer, &own, ownLength) == 0) {
      found = fd;
      break;
    }
  }
  closedir(descriptors);
  return found;
}

int ioctlCount(int fd, unsigned long request) {
  int count = 0;
  return ioctl(fd, request, &count) == 0 ? count : -1;
}

// A client with a small receive buffer that reads only when told, and what
// the server owes it: broadcast, neither read by it nor held by the system.
class PausedReader : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    startServer();
    client = openClient(4096);
    waitForOpenClients(1);
    serverEnd = serverEndOf(client->handle());
    ASSERT_GE(serverEnd, 0);
  }

  void broadcast(size_t bytes) {
    for (size_t sent = 0; sent < bytes; sent += 1000) {
      std::string text = formatString("%08zu", stream.size());
      text.resize(1000, 'p');
      server.broadcastText(text);
      appendFrame(stream, kOpText, text);
    }
  }

  // Unsent or unacknowledged in the server's socket, unread in the client's.
  size_t heldBySystem() {
    return static_cast<size_t>(ioctlCount(serverEnd, SIOCOUTQ) +
                               ioctlCount(client->handle(), SIOCINQ));
  }

  // Measured once the server thread has sent what the sockets take.
  size_t owed() {
    size_t held = heldBySystem();
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const size_t again = heldBySystem();
      if (again == held)
        break;
      held = again;
    }
    return stream.size() - received - held;
  }

  // Reads or broadcasts until the server owes the client about `target`.
  void bringOwedTo(size_t target) {
    const size_t slack = 8 * 1024;
    for (int step = 0; step < 50; ++step) {
      const size_t now = owed();
      if (now + slack < target) {
        broadcast(target - now);
      } else if (now > target + slack) {
        const size_t count = now - target;
        ASSERT_EQ(client->receive(count), stream.substr(received, count));
        received += count;
      } else {
        return;
      }
    }
    FAIL() << "the server owes " << owed() << " bytes, not about " << target;
  }

  std::unique_ptr<RawClient> client;
  int serverEnd = -1;
  std::string stream;  // every frame broadcast
  size_t received = 0;
};

// One that owes more than 64 KiB is not read until it catches up: what it
// sends (pings above all) would only make it owe more. Below that it is read
// at once.
TEST_F(PausedReader, IsReadOnlyWhileItOwesAtMost64KiB) {
  const struct {
    size_t owedBytes;
    bool read;
  } cases[] = {{96 * 1024, false}, {16 * 1024, true}};
  for (const auto& c : cases) {
    broadcast(2 * 1000 * 1000);  // far more than the sockets hold
    ASSERT_NO_FATAL_FAILURE(bringOwedTo(c.owedBytes));
    const std::string ping = clientFrame(kOpPing, "owes");
    ASSERT_TRUE(client->send(ping));
    const auto pingRead = [&] { return ioctlCount(serverEnd, SIOCINQ) == 0; };
    if (c.read)
      EXPECT_TRUE(waitUntil(pingRead)) << c.owedBytes;
    else
      EXPECT_FALSE(waitUntil(pingRead, 300)) << c.owedBytes;

    // Caught up, it is read again, and the answer comes after all it owed.
    const std::string rest = stream.substr(received) + encodeFrame(kOpPong, "owes");
    EXPECT_EQ(client->receive(rest.size()), rest) << c.owedBytes;
    stream += encodeFrame(kOpPong, "owes");
    received = stream.size();
  }
}

// Without MSG_NOSIGNAL a send to a vanished peer would kill the host's whole
// process with SIGPIPE; it must only fail.
TEST(PosixSocket, SendingToAVanishedPeerFailsWithoutSigpipe) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  close(pair[1]);
  int error = 0;
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(sendSome(pair[0], "x", 1, error), -1);
  EXPECT_EQ(error, EPIPE);
  close(pair[0]);
}

}  // namespace
}  // namespace tvx::test
