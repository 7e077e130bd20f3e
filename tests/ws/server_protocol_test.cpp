/*
 * Runs a real WsServer through the ServerTest fixture and drives it with RawClient, which sends
 * and reads raw bytes. The server greets each client and echoes each message. The tests cover the
 * handshake reply, framing, pings and closes, the 16384-byte request limit and the 1 MiB frame and
 * message limits, broadcast header sizes, and sends to one client. The greeting and the messages
 * received are shared between the server thread's callbacks and the test thread, so every access
 * goes through receivedLock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "server_fixture.h"
#include "ws/frame_encoding.h"

namespace tvx::test {
namespace {

// A server that greets each client and echoes its messages, remembering them.
class ServerProtocol : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // Called on the server thread for each client; it returns a copy made under the lock, so
    // setGreeting can change it between clients.
    server.greetingProvider = [this] {
      std::lock_guard<std::mutex> hold(receivedLock);
      return greeting;
    };
    // The text is recorded before the echo is sent, so once a client has read an echo,
    // receivedSoFar already holds its message.
    server.messageHandler = [this](WsServer& s, ClientId id, const std::string& text) {
      {
        std::lock_guard<std::mutex> hold(receivedLock);
        received.push_back(text);
      }
      s.sendText(id, "echo:" + text);
    };
    // Started only after both callbacks are set, so no client is served without them.
    startServer();
  }

  std::vector<std::string> receivedSoFar() {
    std::lock_guard<std::mutex> hold(receivedLock);
    return received;
  }

  void setGreeting(const std::string& text) {
    std::lock_guard<std::mutex> hold(receivedLock);
    greeting = text;
  }

  const std::string feeds = "{\"type\":\"feeds\"}";
  std::mutex receivedLock;
  std::string greeting = feeds;       // guarded by receivedLock
  std::vector<std::string> received;  // guarded by receivedLock
};

// Expects one unfragmented, unmasked text frame; frames from a server to a client are not masked
// in WebSocket.
void expectTextFrame(RawClient& client, const std::string& text) {
  ServerFrame frame;
  ASSERT_TRUE(client.readFrame(frame));
  EXPECT_TRUE(frame.fin);
  EXPECT_FALSE(frame.masked);
  EXPECT_EQ(frame.opcode, kOpText);
  EXPECT_EQ(frame.payload, text);
}

TEST_F(ServerProtocol, AnswersTheSampleHandshakeByteForByteAndGreetsFirst) {
  RawClient client("127.0.0.1", port);
  // The request and a first frame in one packet: the greeting still comes first.
  ASSERT_TRUE(client.send(upgradeRequest() + clientFrame(kOpText, "early")));
  const std::string expected = switchingProtocolsFor(kSampleAccept);
  EXPECT_EQ(client.receive(expected.size()), expected);
  expectTextFrame(client, feeds);
  expectTextFrame(client, "echo:early");
}

TEST_F(ServerProtocol, CompletesAHandshakeThatArrivesInPieces) {
  RawClient client("127.0.0.1", port);
  const std::string request = upgradeRequest();
  // Forty-byte pieces with 20 ms pauses make the server see the request in several reads.
  for (size_t at = 0; at < request.size(); at += 40) {
    ASSERT_TRUE(client.send(request.substr(at, 40)));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string expected = switchingProtocolsFor(kSampleAccept);
  EXPECT_EQ(client.receive(expected.size()), expected);
  expectTextFrame(client, feeds);
}

TEST_F(ServerProtocol, RejectsABadRequestWithThe400TextAndDropsTheClient) {
  RawClient client("127.0.0.1", port);
  ASSERT_TRUE(
      client.send("POST /chat HTTP/1.1\r\nUpgrade: websocket\r\n"
                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"));
  std::string reply;
  EXPECT_TRUE(client.waitClosed(&reply));
  // The client is closed after the 400 reply and is logged as disconnected.
  EXPECT_EQ(reply, kBadRequest);
  EXPECT_TRUE(waitForLine("Tervanix Bridge: client 1 disconnected"));
}

TEST_F(ServerProtocol, WaitsFor16384RequestBytesAndClosesSilentlyPastThem) {
  // A request whose header is exactly 16384 bytes before its blank line is
  // waited for...
  const std::string request = upgradeRequest();
  // Dropping the last "\r\n" leaves the head ending at a header line's end, with the blank line
  // not yet sent.
  std::string head = request.substr(0, request.size() - 2);
  // The header adds "X-Pad: " (7 bytes) and "\r\n" (2 bytes) around its padding, hence the 9,
  // which makes head exactly 16384 bytes.
  head.insert(head.find("\r\n") + 2,
              "X-Pad: " + std::string(16384 - head.size() - 9, 'p') + "\r\n");
  ASSERT_EQ(head.size(), 16384u);
  RawClient patient("127.0.0.1", port);
  ASSERT_TRUE(patient.send(head));
  EXPECT_TRUE(patient.quietFor(300));
  ASSERT_TRUE(patient.send("\r\n"));
  const std::string expected = switchingProtocolsFor(kSampleAccept);
  EXPECT_EQ(patient.receive(expected.size()), expected);

  // ...one byte more without it closes the connection without a reply.
  RawClient flood("127.0.0.1", port);
  // 16385 bytes with no line end at all, one past the limit.
  ASSERT_TRUE(flood.send(std::string(16385, 'a')));
  std::string reply;
  EXPECT_TRUE(flood.waitClosed(&reply));
  EXPECT_EQ(reply, "");
}

TEST_F(ServerProtocol, SendsNothingForAnEmptyGreeting) {
  setGreeting("");
  RawClient client("127.0.0.1", port);
  ASSERT_TRUE(client.openWebSocket());
  // Waiting for the open client makes sure the broadcast reaches it; with an empty greeting, the
  // broadcast is the first frame.
  ASSERT_TRUE(waitUntil([&] { return server.openClientCount() == 1; }));
  server.broadcastText("first");
  expectTextFrame(client, "first");
}

TEST_F(ServerProtocol, AnswersPingsWithTheSamePayload) {
  RawClient client("127.0.0.1", port);
  ASSERT_TRUE(client.openWebSocket());
  expectTextFrame(client, feeds);
  ASSERT_TRUE(client.send(clientFrame(kOpPing, "abc")));
  ServerFrame pong;
  ASSERT_TRUE(client.readFrame(pong));
  EXPECT_EQ(pong.opcode, kOpPong);
  EXPECT_TRUE(pong.fin);
  EXPECT_FALSE(pong.masked);
  EXPECT_EQ(pong.payload, "abc");
}

TEST_F(ServerProtocol, AnswersACloseWith1000AndRemovesTheClient) {
  RawClient client("127.0.0.1", port);
  ASSERT_TRUE(client.openWebSocket());
  expectTextFrame(client, feeds);
  // The close payload carries code 4000 (0x0FA0) and a reason.
  ASSERT_TRUE(client.send(clientFrame(kOpClose, "\x0f\xa0going")));
  std::string rest;
  EXPECT_TRUE(client.waitClosed(&rest));
  // The reply is a FIN close frame (0x88) of length 2 carrying code 1000 (0x03E8).
  EXPECT_EQ(rest, "\x88\x02\x03\xE8");
  EXPECT_TRUE(waitForLine("Tervanix Bridge: client 1 disconnected"));
  EXPECT_EQ(server.openClientCount(), 0);
}

TEST_F(ServerProtocol, DeliversMessagesUpToTheLimitWholeAndInOrder) {
  RawClient client("127.0.0.1", port);
  ASSERT_TRUE(client.openWebSocket());
  expectTextFrame(client, feeds);
  // Exactly 1 MiB, the largest message and frame accepted.
  const std::string limit(1048576, 'L');
  // Three fragments form one message; the 1 MiB frame is sent in the same write and must be echoed
  // after it.
  ASSERT_TRUE(client.send(clientFrame(kOpText, "one ", false) +
                          clientFrame(kOpContinuation, "two ", false) +
                          clientFrame(kOpContinuation, "three") + clientFrame(kOpText, limit)));
  expectTextFrame(client, "echo:one two three");
  expectTextFrame(client, "echo:" + limit);
  EXPECT_EQ(receivedSoFar(), (std::vector<std::string>{"one two three", limit}));
}

TEST_F(ServerProtocol, DropsAClientThatBreaksTheRulesWithoutAWord) {
  const std::string limit(1048576, 'L');
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"frame over 1 MiB", clientFrame(kOpText, limit + "+").substr(0, 14)},
      {"message over 1 MiB",
       clientFrame(kOpText, limit, false) + clientFrame(kOpContinuation, "+")},
      {"unknown opcode", clientFrame(3, "?")},
  };
  for (const auto& c : cases) {
    RawClient client("127.0.0.1", port);
    ASSERT_TRUE(client.openWebSocket()) << c.name;
    expectTextFrame(client, feeds);
    ASSERT_TRUE(client.send(c.bytes)) << c.name;
    std::string rest;
    EXPECT_TRUE(client.waitClosed(&rest)) << c.name;
    // No close frame or other reply comes before the connection ends.
    EXPECT_EQ(rest, "") << c.name;
  }
  EXPECT_TRUE(receivedSoFar().empty());
}

TEST_F(ServerProtocol, BroadcastsToOpenClientsWithTheShortestHeader) {
  RawClient first("127.0.0.1", port);
  RawClient second("127.0.0.1", port);
  RawClient unopened("127.0.0.1", port);
  ASSERT_TRUE(first.openWebSocket());
  ASSERT_TRUE(second.openWebSocket());
  expectTextFrame(first, feeds);
  expectTextFrame(second, feeds);
  // The third connection is known to the server before broadcasting, yet it never completes a
  // handshake.
  ASSERT_TRUE(waitForLine("Tervanix Bridge: client 3 connected"));
  const struct {
    size_t length;
    size_t header;
  } cases[] = {{125, 2}, {126, 4}, {65535, 4}, {65536, 10}};
  for (const auto& c : cases) {
    const std::string text(c.length, 'b');
    server.broadcastText(text);
    for (RawClient* client : {&first, &second}) {
      ServerFrame frame;
      ASSERT_TRUE(client->readFrame(frame));
      EXPECT_EQ(frame.headerBytes, c.header) << c.length;
      EXPECT_EQ(frame.payload, text);
    }
  }
  EXPECT_TRUE(unopened.quietFor(100));
}

TEST_F(ServerProtocol, SendsTextToOneClientOnlyWhileItIsThere) {
  RawClient first("127.0.0.1", port);
  RawClient second("127.0.0.1", port);
  ASSERT_TRUE(first.openWebSocket());
  expectTextFrame(first, feeds);
  ASSERT_TRUE(second.openWebSocket());
  expectTextFrame(second, feeds);
  // Ids count from 1 in connection order, so 2 is the second client; 99 matches no client and
  // sends nothing.
  server.sendText(2, "for two");
  server.sendText(99, "for nobody");
  expectTextFrame(second, "for two");
  EXPECT_TRUE(first.quietFor(100));

  // After stop, broadcastText and sendText are called with no client left; the test needs only
  // that they return.
  server.stop();
  server.broadcastText("after stop");
  server.sendText(1, "after stop");
}

}  // namespace
}  // namespace tvx::test
