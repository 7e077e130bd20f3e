#include <fcntl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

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
