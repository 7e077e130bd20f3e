#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "server_fixture.h"
#include "ws/broadcast_batch.h"
#include "ws/client_send.h"
#include "ws/frame_encoding.h"
#include "ws/ws_server_state.h"

namespace tvx::test {
namespace {

// Chart updates of 20 numbered texts of 1000 bytes, as the study relays them.
struct Updates {
  static constexpr size_t kPerUpdate = 20;
  static constexpr size_t kTextBytes = 1000;
  size_t sent = 0;
  std::string stream;  // every frame broadcast so far, in order

  void broadcast(WsServer& server, size_t updates) {
    for (size_t u = 0; u < updates; ++u) {
      BroadcastBatch batch(server);
      for (size_t i = 0; i < kPerUpdate; ++i) {
        std::string text = formatString("%08zu", sent++);
        text.resize(kTextBytes, 't');
        batch.addText(text);
        appendFrame(stream, kOpText, text);
      }
    }
  }
};

constexpr size_t kUpdateFrameBytes = Updates::kPerUpdate * (Updates::kTextBytes + 4);

class ClientQueues : public ServerTest {
 protected:
  void TearDown() override {
    gate.release();
    secondGate.release();
  }

  // Two open clients, and the server thread held in the holder's message
  // handler until `gate` is released.
  void holdServerThread() {
    server.messageHandler = [this](WsServer&, ClientId, const std::string&) { gate.holdHere(); };
    startServer();
    holder = openClient();
    watcher = openClient();
    waitForOpenClients(2);
    ASSERT_TRUE(holder->send(clientFrame(kOpText, "hold the server thread")));
    ASSERT_TRUE(gate.waitEntered());
  }

  Gate gate;
  Gate secondGate;
  std::unique_ptr<RawClient> holder;
  std::unique_ptr<RawClient> watcher;
};

TEST_F(ClientQueues, AReaderThatPausesFarPastTheSocketBuffersIsKeptAndGetsEveryByte) {
  startServer();
  auto reader = openClient();
  auto paused = openClient(4096);
  waitForOpenClients(2);
  Updates updates;
  // 12 MB, far more than both sockets' buffers hold: once the first of them
  // that did not fit dropped the client.
  const size_t total = 12 * 1000 * 1000 / kUpdateFrameBytes;
  for (size_t u = 0; u < total; u += 50) {
    const size_t before = updates.stream.size();
    updates.broadcast(server, 50);
    ASSERT_EQ(reader->receive(updates.stream.size() - before), updates.stream.substr(before));
  }
  EXPECT_EQ(server.openClientCount(), 2);
  EXPECT_EQ(paused->receive(updates.stream.size()), updates.stream);
  EXPECT_TRUE(paused->quietFor(100));
  EXPECT_EQ(linesStartingWith("Tervanix Bridge: dropped"), 0u);
}

TEST_F(ClientQueues, AClientThatNeverReadsIsDroppedAtItsBoundWhileTheOthersKeepEverything) {
  startServer();
  auto reader = openClient();
  auto stalled = openClient(4096);
  waitForOpenClients(2);
  Updates updates;
  auto broadcastUpTo = [&](size_t bytes) {
    while (updates.stream.size() < bytes && server.openClientCount() == 2) {
      const size_t before = updates.stream.size();
      updates.broadcast(server, 10);
      ASSERT_EQ(reader->receive(updates.stream.size() - before), updates.stream.substr(before));
    }
  };
  broadcastUpTo(kMaxOwedBytes - 4 * kUpdateFrameBytes);
  EXPECT_EQ(server.openClientCount(), 2) << "dropped before it owed the bound";
  // What the sockets hold on top of the bound is the system's: a few MB at most.
  broadcastUpTo(kMaxOwedBytes + 8 * 1024 * 1024);
  ASSERT_EQ(server.openClientCount(), 1);
  EXPECT_TRUE(waitForLine("Tervanix Bridge: client 2 disconnected"));
  EXPECT_EQ(
      linesStartingWith("Tervanix Bridge: dropped client 2 (send incomplete); 1 drops so far"), 1u);

  // It got the stream up to some byte, and no byte after it.
  std::string got;
  ASSERT_TRUE(stalled->waitClosed(&got));
  ASSERT_LT(got.size(), updates.stream.size());
  EXPECT_TRUE(updates.stream.compare(0, got.size(), got) == 0);

  const size_t before = updates.stream.size();
  updates.broadcast(server, 1);
  EXPECT_EQ(reader->receive(updates.stream.size() - before), updates.stream.substr(before));
}

TEST_F(ClientQueues, BroadcastsWaitingForAHeldServerThreadAreBoundedToo) {
  ASSERT_NO_FATAL_FAILURE(holdServerThread());

  // Nothing can be sent while the thread is held, so every client would owe
  // all of it: both go as soon as it passes the bound.
  Updates updates;
  while (updates.stream.size() < 2 * kMaxOwedBytes && server.openClientCount() == 2)
    updates.broadcast(server, 1);
  EXPECT_GT(updates.stream.size(), kMaxOwedBytes);
  EXPECT_LT(updates.stream.size(), kMaxOwedBytes + 2 * 1024 * 1024);
  EXPECT_EQ(server.openClientCount(), 0);
  EXPECT_EQ(linesStartingWith("Tervanix Bridge: dropped client 1 (send incomplete)"), 1u);
  gate.release();

  std::string got;
  ASSERT_TRUE(watcher->waitClosed(&got));
  EXPECT_EQ(got, "");
}

TEST_F(ClientQueues, TheGreetingIsFirstEvenWhenBroadcastsComeWhileItIsMade) {
  server.greetingProvider = [this] {
    gate.holdHere();
    return std::string("greeting");
  };
  startServer();
  auto client = openClient();
  ASSERT_TRUE(gate.waitEntered());
  // Open for broadcasts from the moment its handshake completed.
  EXPECT_EQ(server.openClientCount(), 1);
  server.broadcastText("announced while greeting");
  {
    BroadcastBatch batch(server);
    batch.addText("trade 1");
    batch.addText("trade 2");
  }
  ASSERT_TRUE(client->send(clientFrame(kOpPing, "p")));
  EXPECT_TRUE(client->quietFor(200)) << "something went out before the greeting";
  gate.release();

  const std::string expected =
      encodeFrame(kOpText, "greeting") + encodeFrame(kOpText, "announced while greeting") +
      encodeFrame(kOpText, "trade 1") + encodeFrame(kOpText, "trade 2") + encodeFrame(kOpPong, "p");
  EXPECT_EQ(client->receive(expected.size()), expected);
}

TEST_F(ClientQueues, ABroadcastOnlyQueuesTheServerThreadSends) {
  ASSERT_NO_FATAL_FAILURE(holdServerThread());

  // The caller's thread makes no send: with the server thread held, nothing
  // reaches a client, and the calls return all the same.
  server.broadcastText("announcement");
  {
    BroadcastBatch batch(server);
    batch.addText("trade");
  }
  EXPECT_TRUE(watcher->quietFor(300));
  gate.release();
  const std::string expected = encodeFrame(kOpText, "announcement") + encodeFrame(kOpText, "trade");
  EXPECT_EQ(watcher->receive(expected.size()), expected);
  EXPECT_EQ(holder->receive(expected.size()), expected);
}

TEST_F(ClientQueues, AClientGetsNoBroadcastMadeBeforeItsHandshakeCompleted) {
  server.messageHandler = [this](WsServer&, ClientId, const std::string& text) {
    (text == "first" ? gate : secondGate).holdHere();
  };
  startServer();
  holder = openClient();
  waitForOpenClients(1);
  RawClient newcomer("127.0.0.1", port);
  ASSERT_TRUE(waitForLine("Tervanix Bridge: client 2 connected"));

  // The newcomer's handshake and the holder's second message are read in one
  // pass, the message first: the server thread is held in its handler while
  // the broadcast is made, and completes the handshake right after.
  ASSERT_TRUE(holder->send(clientFrame(kOpText, "first")));
  ASSERT_TRUE(gate.waitEntered());
  ASSERT_TRUE(newcomer.send(upgradeRequest()));
  ASSERT_TRUE(holder->send(clientFrame(kOpText, "second")));
  // Both are on the server's side well before its next wait begins.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  gate.release();
  ASSERT_TRUE(secondGate.waitEntered());
  server.broadcastText("before the handshake");
  secondGate.release();
  waitForOpenClients(2);
  server.broadcastText("after the handshake");

  const std::string reply = switchingProtocolsFor(kSampleAccept);
  EXPECT_EQ(newcomer.receive(reply.size()), reply);
  const std::string after = encodeFrame(kOpText, "after the handshake");
  EXPECT_EQ(newcomer.receive(after.size()), after);
  const std::string both = encodeFrame(kOpText, "before the handshake") + after;
  EXPECT_EQ(holder->receive(both.size()), both);
}

TEST_F(ClientQueues, StopSendsWhatIsOwedAndTheCloseAsFarAsASocketTakesThemWithoutWaiting) {
  startServer();
  auto reader = openClient();
  auto paused = openClient(4096);
  waitForOpenClients(2);
  Updates updates;
  updates.broadcast(server, 200);  // 4 MB: more than the paused client's sockets hold
  ASSERT_EQ(reader->receive(updates.stream.size()), updates.stream);

  const auto begun = std::chrono::steady_clock::now();
  server.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(3));

  std::string rest;
  ASSERT_TRUE(reader->waitClosed(&rest));
  EXPECT_EQ(rest, encodeCloseFrame(1001));
  // The paused client gets what its socket took, and no close: written after
  // part of a frame, it would be read as the rest of that frame.
  std::string got;
  ASSERT_TRUE(paused->waitClosed(&got));
  ASSERT_LT(got.size(), updates.stream.size());
  EXPECT_TRUE(updates.stream.compare(0, got.size(), got) == 0);
}

// The server thread sends with the lock released; a stop that comes meanwhile
// ends its run, then sends what is still owed and the close. What that send
// took must not be owed any more, or the client reads it twice.
TEST(ClientSend, BytesSentWhileTheRunEndedAreNotSentAgainByStop) {
  ASSERT_TRUE(socketLibraryStart());
  const uint16_t port = freeLoopbackPort();
  const SocketHandle listener = listenOnLoopback(port, false);
  ASSERT_NE(listener, kInvalidSocket);
  int error = 0;
  const SocketHandle peer = connectLoopback("127.0.0.1", port, error);
  ASSERT_NE(peer, kInvalidSocket) << error;
  WsServerState state;
  auto owned = std::make_unique<WsClient>();
  WsClient& client = *owned;
  client.socket = acceptClient(listener);
  ASSERT_NE(client.socket, kInvalidSocket);
  client.id = 7;
  client.open = true;
  state.clients.push_back(std::move(owned));

  const std::string frames = encodeFrame(kOpText, "first") + encodeFrame(kOpText, "second");
  std::unique_lock<std::mutex> held(state.lock);
  queueOwn(state, client, frames);
  state.activeRun.store(0);  // the run this send belongs to (1) has ended
  EXPECT_FALSE(sendOwed(held, state, client, 1));
  sendClosingWords(client, 1001);
  closeSocket(client.socket);
  held.unlock();

  std::string got;
  char buffer[4096];
  long received;
  while ((received = receiveSome(peer, buffer, sizeof buffer, error)) > 0)
    got.append(buffer, static_cast<size_t>(received));
  EXPECT_EQ(got, frames + encodeCloseFrame(1001));
  closeSocket(peer);
  closeSocket(listener);
  socketLibraryRelease();
}

// Many small broadcasts made while the server thread was held: once handed
// out, the list they waited in keeps no memory for them.
TEST(ClientSend, ThePendingListGivesItsMemoryBackOnceHandedOut) {
  WsServerState state;
  auto client = std::make_unique<WsClient>();
  client->open = true;
  WsClient& reader = *client;
  state.clients.push_back(std::move(client));
  std::lock_guard<std::mutex> held(state.lock);
  const auto chunk = std::make_shared<const std::string>(encodeFrame(kOpText, "t"));
  for (int i = 0; i < 10000; ++i)
    queueBroadcast(state, chunk);
  ASSERT_GE(state.pendingBroadcasts.capacity(), 10000u);
  handOutBroadcasts(state);
  EXPECT_EQ(reader.outgoing.owedBytes(), 10000 * chunk->size());
  EXPECT_LE(state.pendingBroadcasts.capacity(), 64u);
}

// With no client a broadcast still waits to be numbered and kept, but the
// server thread finds it on its next pass: only what passes a quarter
// mebibyte wakes it. With a client, the first broadcast wakes it.
TEST(ClientSend, ABroadcastWakesTheServerThreadAtOnceOnlyWhenThereAreClients) {
  ASSERT_TRUE(socketLibraryStart());
  const auto chunk = std::make_shared<const std::string>(encodeFrame(kOpText, "t"));
  for (const bool withClient : {false, true}) {
    WsServerState state;
    int error = 0;
    ASSERT_TRUE(state.wake.open(error)) << error;
    if (withClient) {
      state.clients.push_back(std::make_unique<WsClient>());
      state.clients.back()->open = true;
    }
    std::lock_guard<std::mutex> held(state.lock);
    queueBroadcast(state, chunk);
    EXPECT_EQ(state.pendingBroadcasts.size(), 1u) << withClient;
    EXPECT_EQ(state.wakeRaised, withClient);
    std::vector<bool> readable;
    EXPECT_EQ(waitReadable({state.wake.handle()}, 0, readable), withClient ? 1 : 0);
    queueBroadcast(state, std::make_shared<const std::string>(256 * 1024 - chunk->size(), 'f'));
    EXPECT_EQ(state.wakeRaised, withClient) << "a quarter mebibyte, not past it";
    queueBroadcast(state, chunk);
    EXPECT_TRUE(state.wakeRaised) << withClient;
    EXPECT_EQ(waitReadable({state.wake.handle()}, 0, readable), 1) << withClient;
    state.wake.close();
  }
  socketLibraryRelease();
}

// Broadcasts wait for the server thread up to 1 MiB; the one that takes them
// past it hands them out at once, so a held thread never lets them grow on.
TEST(ClientSend, TheBroadcastThatTakesThePendingListPastOneMebibyteHandsItOut) {
  WsServerState state;
  state.clients.push_back(std::make_unique<WsClient>());
  WsClient& reader = *state.clients.back();
  reader.open = true;
  std::lock_guard<std::mutex> held(state.lock);
  // Frames of exactly 64 KiB: sixteen of them are the whole of the bound.
  const size_t frameBytes = 64 * 1024;
  const auto chunk = std::make_shared<const std::string>(frameBytes, 'f');
  for (int i = 0; i < 16; ++i)
    queueBroadcast(state, chunk);
  EXPECT_EQ(state.pendingBroadcastBytes, 16 * frameBytes);
  EXPECT_EQ(reader.outgoing.owedBytes(), 0u);
  queueBroadcast(state, chunk);
  EXPECT_EQ(state.pendingBroadcastBytes, 0u);
  EXPECT_TRUE(state.pendingBroadcasts.empty());
  EXPECT_EQ(reader.outgoing.owedBytes(), 17 * frameBytes);
}

}  // namespace
}  // namespace tvx::test
