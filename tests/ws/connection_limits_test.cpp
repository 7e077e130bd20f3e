#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "server_fixture.h"
#include "support/test_clock.h"
#include "ws/frame_encoding.h"

// What a hostile local program or web page can do to the server with many
// connections, idle connections and clients that stop reading.
namespace tvx::test {
namespace {

constexpr size_t kMaxConnections = 256;
constexpr char kRefusalLine[] = "Tervanix Bridge: too many connections (256); refusing new ones";

class ConnectionLimits : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    server.messageHandler = [this](WsServer& s, ClientId id, const std::string& text) {
      if (holdOnText) {
        handlerEntered = true;
        while (!handlerReleased)
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return;
      }
      s.sendText(id, "echo:" + text);
    };
  }

  // Connections that send nothing, each accepted before the next is made.
  void openIdle(size_t count) {
    for (size_t i = 0; i < count; ++i) {
      idle.push_back(std::make_unique<RawClient>("127.0.0.1", port));
      ASSERT_TRUE(idle.back()->connected()) << i;
    }
  }

  void waitForConnectedLine(size_t id) {
    ASSERT_TRUE(waitForLine(formatString("Tervanix Bridge: client %zu connected", id))) << id;
  }

  // From `holder`'s next text on, the server thread stays inside the message
  // handler until releaseServerThread: a stop then waits for it, and nothing
  // is reaped meanwhile.
  void holdServerThread(RawClient& holder) {
    holdOnText = true;
    ASSERT_TRUE(holder.send(clientFrame(kOpText, "hold")));
    ASSERT_TRUE(waitUntil([&] { return handlerEntered.load(); }));
  }

  void releaseServerThread() { handlerReleased = true; }

  void TearDown() override {
    releaseServerThread();  // a failed check must not leave the thread held
    ServerTest::TearDown();
  }

  static void expectEcho(RawClient& client, const std::string& text) {
    ASSERT_TRUE(client.send(clientFrame(kOpText, text)));
    ServerFrame frame;
    ASSERT_TRUE(client.readFrame(frame)) << text;
    EXPECT_EQ(frame.payload, "echo:" + text);
  }

  std::vector<std::unique_ptr<RawClient>> idle;
  std::atomic<bool> holdOnText{false};
  std::atomic<bool> handlerEntered{false};
  std::atomic<bool> handlerReleased{false};
};

// Every connection is watched on every pass: a client that comes after two
// hundred idle ones is served at once, long before any deadline frees a place
// (the clock stands still here).
TEST_F(ConnectionLimits, ServesAClientBehindManyIdleConnections) {
  TestClock clock;
  startServer();
  openIdle(200);
  waitForConnectedLine(200);
  RawClient late("127.0.0.1", port);
  ASSERT_TRUE(late.openWebSocket());
  expectEcho(late, "behind two hundred");
  // The first and the last of the idle ones are still there, and still served.
  for (auto* client : {idle.front().get(), idle.back().get()}) {
    ASSERT_TRUE(client->openWebSocket());
    expectEcho(*client, "idle no more");
  }
  server.stop();
}

TEST_F(ConnectionLimits, ClosesConnectionsWithoutAHandshakeAfterTenSecondsSilently) {
  TestClock clock;
  startServer();
  RawClient silent("127.0.0.1", port);
  waitForConnectedLine(1);
  RawClient trickling("127.0.0.1", port);
  waitForConnectedLine(2);
  RawClient served("127.0.0.1", port);
  ASSERT_TRUE(served.openWebSocket());
  const std::string request = upgradeRequest();
  ASSERT_TRUE(trickling.send(request.substr(0, 40)));

  clock.advanceMillis(9999);
  ASSERT_TRUE(trickling.send(request.substr(40, 20)));
  EXPECT_TRUE(silent.quietFor(500));
  EXPECT_TRUE(trickling.quietFor(1));

  clock.advanceMillis(1);
  for (RawClient* client : {&silent, &trickling}) {
    std::string got;
    EXPECT_TRUE(client->waitClosed(&got));
    EXPECT_EQ(got, "") << "no response before the close";
  }
  // The client that finished its handshake in time has no deadline.
  clock.advanceMillis(60000);
  expectEcho(served, "still here");
  log.drain();
  for (const std::string& line : log.texts())
    EXPECT_EQ(line.find("disconnected"), std::string::npos) << line;
  server.stop();
}

TEST_F(ConnectionLimits, RefusesConnectionsPastTheLimitAndTellsOnceAMinute) {
  TestClock clock;
  startServer();
  openIdle(kMaxConnections);
  waitForConnectedLine(kMaxConnections);
  // Open ones too: they have no deadline, so moving the clock keeps them.
  for (auto& client : idle)
    ASSERT_TRUE(client->openWebSocket());

  auto refused = [&] {
    RawClient extra("127.0.0.1", port);
    if (!extra.connected())
      return isConnectionRefusedOrReset(extra.connectError());
    std::string got;
    return extra.waitClosed(&got) && got.empty();
  };
  EXPECT_TRUE(refused());
  ASSERT_TRUE(waitForLine(kRefusalLine));
  EXPECT_TRUE(refused());
  clock.advanceMillis(60000);
  EXPECT_TRUE(refused());
  EXPECT_EQ(linesStartingWith(kRefusalLine), 1u);
  clock.advanceMillis(1);
  EXPECT_TRUE(refused());
  EXPECT_TRUE(waitUntil([&] { return linesStartingWith(kRefusalLine) == 2; }));
  // No refused connection took a number.
  EXPECT_EQ(
      linesStartingWith(formatString("Tervanix Bridge: client %zu connected", kMaxConnections + 1)),
      0u);

  // A place freed is a place taken.
  idle.front().reset();
  ASSERT_TRUE(waitUntil([&] { return server.openClientCount() == kMaxConnections - 1; }));
  RawClient next("127.0.0.1", port);
  ASSERT_TRUE(next.openWebSocket());
  expectEcho(next, "in");
  server.stop();
}

// A client dropped part-way through a frame must get nothing more: a close
// frame after the partial one would be read as the rest of it.
TEST_F(ConnectionLimits, ADroppedClientGetsNoByteAfterTheDrop) {
  startServer();
  RawClient holder("127.0.0.1", port);
  ASSERT_TRUE(holder.openWebSocket());
  RawClient slow("127.0.0.1", port, 4096);
  ASSERT_TRUE(slow.openWebSocket());
  // Nothing is sent while the server thread is held: both clients owe every
  // broadcast until the bound drops them, and they are not reaped before the
  // stop, whose close must not reach them.
  holdServerThread(holder);

  const std::string text(256 * 1024, 'x');
  for (int i = 0; i < 200 && server.openClientCount() > 0; ++i)
    server.broadcastText(text);
  ASSERT_EQ(server.openClientCount(), 0) << "the clients were never dropped";

  std::thread stopper([&] { server.stop(); });
  ASSERT_TRUE(waitUntil([&] { return !server.isRunning(); }));
  releaseServerThread();
  stopper.join();

  for (RawClient* client : {&slow, &holder}) {
    std::string got;
    ASSERT_TRUE(client->waitClosed(&got));
    EXPECT_EQ(got, "") << "a dropped client got bytes after its drop";
  }
}

// stop closes the listeners before it waits for the thread: a connection made
// meanwhile is refused, never taken into the backlog and reset.
TEST_F(ConnectionLimits, AConnectionWhileStopWaitsIsRefused) {
  startServer();
  RawClient holder("127.0.0.1", port);
  ASSERT_TRUE(holder.openWebSocket());
  holdServerThread(holder);

  std::thread stopper([&] { server.stop(); });
  ASSERT_TRUE(waitUntil([&] { return !server.isRunning(); }));
  RawClient late("127.0.0.1", port);
  const bool connected = late.connected();
  const int error = late.connectError();
  releaseServerThread();
  stopper.join();
  EXPECT_FALSE(connected);
  EXPECT_TRUE(isConnectionRefused(error)) << error;
}

}  // namespace
}  // namespace tvx::test
