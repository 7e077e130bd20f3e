#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "base/text.h"
#include "server_fixture.h"
#include "support/cpu_time.h"
#include "ws/frame_encoding.h"

namespace tvx::test {
namespace {

using std::chrono::milliseconds;

class ServerThread : public ServerTest {
 protected:
  void TearDown() override { gate.release(); }

  // Stops the server from another thread while the server thread is held in
  // a callback, and lets the callback go once the run has ended.
  void stopWhileHeld(WsServer& held) {
    std::thread stopper([&held] { held.stop(); });
    EXPECT_TRUE(waitUntil([&] { return !held.isRunning(); }));
    gate.release();
    stopper.join();
  }

  Gate gate;
};

// Broadcasts `bytes` in texts of 1000 bytes; returns their frames.
std::string broadcastBurst(WsServer& server, size_t bytes) {
  std::string frames;
  for (size_t sent = 0; sent < bytes; sent += 1000) {
    std::string text = formatString("%08zu", sent);
    text.resize(1000, 'b');
    server.broadcastText(text);
    appendFrame(frames, kOpText, text);
  }
  return frames;
}

// With nothing left to send, the thread only waits: a few passes a second.
// One that spins (a wake-up never cleared, a socket watched for writing that
// always can be written) takes as much of a core as it is given.
TEST_F(ServerThread, GoesIdleOnceEverythingIsDelivered) {
  startServer();
  const struct {
    const char* after;
    int receiveBufferBytes;  // small: the client falls behind at once
    size_t burstBytes;
  } cases[] = {
      {"a burst delivered to a reader", 0, 2 * 1000 * 1000},
      {"a paused reader caught up", 4096, 4 * 1000 * 1000},
  };
  for (const auto& c : cases) {
    auto client = openClient(c.receiveBufferBytes);
    waitForOpenClients(1);
    const std::string frames = broadcastBurst(server, c.burstBytes);
    ASSERT_EQ(client->receive(frames.size()), frames) << c.after;

    EXPECT_LT(otherThreadsBusyShare(), 0.25) << c.after;
    client.reset();
    waitForOpenClients(0);
  }
}

// Each broadcast wakes the server thread: none waits for its wait to time
// out (200 ms), so forty in a row take far less than forty of those (8 s),
// even under Wine on a loaded machine (about 2 s).
TEST_F(ServerThread, SendsEachBroadcastAtOnceNotAtTheEndOfItsWait) {
  startServer();
  auto reader = openClient();
  waitForOpenClients(1);
  const auto begun = std::chrono::steady_clock::now();
  for (int i = 0; i < 40; ++i) {
    const std::string text = formatString("update %d", i);
    server.broadcastText(text);
    ServerFrame frame;
    ASSERT_TRUE(reader->readFrame(frame));
    EXPECT_EQ(frame.payload, text);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - begun, milliseconds(5000));
}

// A handler that broadcasts and then answers: the answer goes after the
// broadcast to the client that asked, though the broadcast was still waiting
// to be handed out when the answer was queued.
TEST_F(ServerThread, AClientsOwnBytesNeverOvertakeABroadcastMadeBeforeThem) {
  server.messageHandler = [](WsServer& s, ClientId id, const std::string& text) {
    s.broadcastText("news after " + text);
    s.sendText(id, "reply to " + text);
  };
  startServer();
  auto asker = openClient();
  auto watcher = openClient();
  waitForOpenClients(2);
  ASSERT_TRUE(asker->send(clientFrame(kOpText, "question")));
  const std::string news = encodeFrame(kOpText, "news after question");
  const std::string expected = news + encodeFrame(kOpText, "reply to question");
  EXPECT_EQ(asker->receive(expected.size()), expected);
  EXPECT_EQ(watcher->receive(news.size()), news);
  EXPECT_TRUE(watcher->quietFor(100));
}

// Text for one client reaches it only once its handshake is complete: bytes
// before the 101 would break the handshake.
TEST_F(ServerThread, SendsNoTextToAClientBeforeItsHandshake) {
  startServer();
  RawClient client("127.0.0.1", port);
  ASSERT_TRUE(waitForLine("Tervanix Bridge: client 1 connected"));
  server.sendText(1, "too early");
  EXPECT_TRUE(client.quietFor(200));
  ASSERT_TRUE(client.openWebSocket());
  server.sendText(1, "in time");
  const std::string expected = encodeFrame(kOpText, "in time");
  EXPECT_EQ(client.receive(expected.size()), expected);
}

// A stop that comes while the server thread is held in a callback, with a
// broadcast made meanwhile: what a client is owed goes out before the close,
// except to one whose greeting was never made, which gets only the close.
TEST_F(ServerThread, StopWhileTheThreadIsHeldSendsWhatIsOwedThenTheClose) {
  const struct {
    const char* heldIn;
    bool greeting;
    bool getsTheBroadcast;
  } cases[] = {
      {"a message handler", false, true},
      {"the greeting", true, false},
  };
  for (const auto& c : cases) {
    gate.reset();
    WsServer held;
    if (c.greeting) {
      held.greetingProvider = [this] {
        gate.holdHere();
        return std::string("greeting");
      };
    } else {
      held.messageHandler = [this](WsServer&, ClientId, const std::string&) { gate.holdHere(); };
    }
    std::string error;
    ASSERT_TRUE(held.start(port, error)) << error;
    RawClient client("127.0.0.1", port);
    ASSERT_TRUE(client.openWebSocket());
    if (!c.greeting) {
      ASSERT_TRUE(client.send(clientFrame(kOpText, "hold")));
    }
    ASSERT_TRUE(gate.waitEntered()) << c.heldIn;
    held.broadcastText("news");

    stopWhileHeld(held);
    std::string rest;
    ASSERT_TRUE(client.waitClosed(&rest)) << c.heldIn;
    const std::string owed = c.getsTheBroadcast ? encodeFrame(kOpText, "news") : "";
    EXPECT_EQ(rest, owed + encodeCloseFrame(1001)) << c.heldIn;
  }
}

}  // namespace
}  // namespace tvx::test
