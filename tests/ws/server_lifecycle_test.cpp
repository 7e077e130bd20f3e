#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "base/text.h"
#include "server_fixture.h"
#include "support/loopback_param.h"
#include "ws/frame_encoding.h"

namespace tvx::test {
namespace {

using ServerLifecycle = ServerTest;

std::string clientLine(const char* what, unsigned id) {
  return formatString("Tervanix Bridge: client %u %s", id, what);
}

TEST_F(ServerLifecycle, StartsOnceAndRefusesASecondStartWhileRunning) {
  startServer();
  EXPECT_TRUE(waitForLine(
      formatString("Tervanix Bridge: WebSocket server listening on ws://localhost:%u/", port)));
  std::string error = "stale";
  EXPECT_FALSE(server.start(port, error));
  EXPECT_EQ(error, "already running");
  EXPECT_TRUE(server.isRunning());
  RawClient client("127.0.0.1", port);
  EXPECT_TRUE(client.openWebSocket());
}

// Another socket on either loopback address keeps the server from starting:
// one on ::1 would otherwise get every client that tries ::1 first.
class ServerPortOn : public ServerTest, public ::testing::WithParamInterface<IpFamily> {
 protected:
  void SetUp() override {
    if (loopbackMissing(GetParam()))
      GTEST_SKIP() << "no IPv6 loopback here";
    ServerTest::SetUp();
  }
};

INSTANTIATE_TEST_SUITE_P(Loopback, ServerPortOn, eachLoopbackAddress(), loopbackTestName);

TEST_P(ServerPortOn, ReportsAPortHeldByAnotherSocket) {
  const SocketHandle holder = listenOnLoopback(port, false, GetParam());
  ASSERT_NE(holder, kInvalidSocket);
  std::string error;
  EXPECT_FALSE(server.start(port, error));
  EXPECT_EQ(error, formatString("port %u is already in use", port));
  EXPECT_FALSE(server.isRunning());
  closeSocket(holder);
  // The failed start left nothing behind, on either address.
  startServer();
}

TEST_P(ServerPortOn, KeepsItsPortFromEveryOtherSocket) {
  startServer();
  for (bool reuseAddress : {false, true}) {
    const SocketHandle intruder = listenOnLoopback(port, reuseAddress, GetParam());
    EXPECT_EQ(intruder, kInvalidSocket) << "reuseAddress " << reuseAddress;
    if (intruder != kInvalidSocket)
      closeSocket(intruder);
  }
}

TEST_F(ServerLifecycle, ListensOnTheLoopbackAddressesOnly) {
  startServer();
  RawClient v4("127.0.0.1", port);
  EXPECT_TRUE(v4.openWebSocket());
  // Same machine, another address: nothing listens there.
  RawClient other("127.0.0.2", port);
  EXPECT_FALSE(other.connected());
  EXPECT_TRUE(isConnectionRefused(other.connectError())) << other.connectError();
  if (!ipv6LoopbackUsable())
    GTEST_SKIP() << "no IPv6 loopback here";
  RawClient v6("::1", port);
  EXPECT_TRUE(v6.openWebSocket());
}

TEST_F(ServerLifecycle, NumbersClientsFromOneAcrossStopAndStart) {
  startServer();
  {
    RawClient first("127.0.0.1", port);
    ASSERT_TRUE(waitForLine(clientLine("connected", 1)));
    RawClient second("127.0.0.1", port);
    ASSERT_TRUE(waitForLine(clientLine("connected", 2)));
  }
  server.stop();
  startServer();
  RawClient third("127.0.0.1", port);
  EXPECT_TRUE(waitForLine(clientLine("connected", 3)));
}

TEST_F(ServerLifecycle, ReapsAClientThatGoesAwayWithoutAClose) {
  startServer();
  {
    RawClient client("127.0.0.1", port);
    ASSERT_TRUE(client.openWebSocket());
    ASSERT_TRUE(waitUntil([&] { return server.openClientCount() == 1; }));
  }
  EXPECT_TRUE(waitForLine(clientLine("disconnected", 1)));
  EXPECT_EQ(server.openClientCount(), 0);
}

TEST_F(ServerLifecycle, StopClosesEveryClientWith1001AndFreesThePortAtOnce) {
  startServer();
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<RawClient>("127.0.0.1", port));
    ASSERT_TRUE(clients.back()->openWebSocket());
  }
  // One more that never completes its handshake gets the close as well.
  clients.push_back(std::make_unique<RawClient>("127.0.0.1", port));
  ASSERT_TRUE(waitForLine(clientLine("connected", 4)));
  ASSERT_TRUE(waitUntil([&] { return server.openClientCount() == 3; }));

  server.stop();
  EXPECT_FALSE(server.isRunning());
  for (auto& client : clients) {
    std::string rest;
    EXPECT_TRUE(client->waitClosed(&rest));
    EXPECT_EQ(rest, encodeCloseFrame(1001));
  }
  EXPECT_TRUE(waitForLine("Tervanix Bridge: WebSocket server stopped"));
  EXPECT_EQ(linesStartingWith("Tervanix Bridge: client 1 disconnected"), 0u);
  EXPECT_EQ(linesStartingWith("Tervanix Bridge: dropped"), 0u);

  // The connections the server closed first linger on the port; they must not
  // keep it.
  startServer();
  RawClient again("127.0.0.1", port);
  EXPECT_TRUE(again.openWebSocket());
}

TEST_F(ServerLifecycle, GivesUpOnAThreadStuckInAHandlerWithoutHarm) {
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> stuckCallbacks = alive;
  auto stuckServer = std::make_unique<WsServer>();
  stuckServer->messageHandler = [&entered, &release, alive](WsServer&, ClientId,
                                                            const std::string&) {
    entered = true;
    while (!release)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };
  alive.reset();
  std::string error;
  ASSERT_TRUE(stuckServer->start(port, error)) << error;
  RawClient client("127.0.0.1", port);
  ASSERT_TRUE(client.openWebSocket());
  ASSERT_TRUE(client.send(clientFrame(kOpText, "block")));
  ASSERT_TRUE(waitUntil([&] { return entered.load(); }));

  stuckServer->stop();
  std::string rest;
  EXPECT_TRUE(client.waitClosed(&rest));
  EXPECT_EQ(rest, encodeCloseFrame(1001));

  // A new run on the same port is served while the old thread is still stuck.
  stuckServer->messageHandler = [](WsServer& s, ClientId id, const std::string& text) {
    s.sendText(id, "echo:" + text);
  };
  ASSERT_TRUE(stuckServer->start(port, error)) << error;
  RawClient next("127.0.0.1", port);
  ASSERT_TRUE(next.openWebSocket());
  ASSERT_TRUE(next.send(clientFrame(kOpText, "hi")));
  ServerFrame echo;
  ASSERT_TRUE(next.readFrame(echo));
  EXPECT_EQ(echo.payload, "echo:hi");

  // The server goes away first; the old thread, let go, must end without
  // touching it (AddressSanitizer would tell).
  stuckServer.reset();
  release = true;
  EXPECT_TRUE(waitUntil([&] { return stuckCallbacks.expired(); }));
}

TEST_F(ServerLifecycle, AbandonForUnloadStopsListeningWithoutWaiting) {
  startServer();
  RawClient client("127.0.0.1", port);
  ASSERT_TRUE(client.openWebSocket());
  server.abandonForUnload();
  RawClient late("127.0.0.1", port);
  if (!late.connected()) {
    EXPECT_TRUE(isConnectionRefusedOrReset(late.connectError())) << late.connectError();
    return;
  }
  // Under Wine the closed listener can linger while the server thread's wait
  // lets go of it, so a connect may land in its backlog; it must then be
  // reset unanswered rather than served. The reset may already have come, in
  // which case the request cannot even be sent.
  late.send(upgradeRequest());
  std::string answer;
  EXPECT_TRUE(late.waitClosed(&answer));
  EXPECT_EQ(answer, "");
}

}  // namespace
}  // namespace tvx::test
