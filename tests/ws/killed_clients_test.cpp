#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/text.h"
#include "server_fixture.h"

// Clients whose program dies part-way: the connection ends with half a request
// or half a frame in the server's buffers.
namespace tvx::test {
namespace {

using KilledClients = ServerTest;

std::string disconnected(unsigned id) {
  return formatString("Tervanix Bridge: client %u disconnected", id);
}

TEST_F(KilledClients, MidHandshakeAndMidFrameAreReapedAndTheOthersServedOn) {
  server.messageHandler = [](WsServer& s, ClientId id, const std::string& text) {
    s.sendText(id, "echo:" + text);
  };
  startServer();
  auto handshaking = std::make_unique<RawClient>("127.0.0.1", port);  // client 1
  auto framing = std::make_unique<RawClient>("127.0.0.1", port);      // client 2
  RawClient survivor("127.0.0.1", port);                              // client 3
  ASSERT_TRUE(framing->openWebSocket());
  ASSERT_TRUE(survivor.openWebSocket());
  const std::string request = upgradeRequest();
  ASSERT_TRUE(handshaking->send(request.substr(0, request.size() / 2)));
  const std::string frame = clientFrame(1, std::string(300, 'x'));
  ASSERT_TRUE(framing->send(frame.substr(0, 40)));
  ASSERT_TRUE(waitUntil([&] { return server.openClientCount() == 2; }));

  handshaking.reset();
  framing.reset();
  EXPECT_TRUE(waitForLine(disconnected(1)));
  EXPECT_TRUE(waitForLine(disconnected(2)));
  EXPECT_EQ(server.openClientCount(), 1);

  // Nothing of theirs reached anyone; the survivor still gets broadcasts and answers.
  server.broadcastText("after");
  ServerFrame received;
  ASSERT_TRUE(survivor.readFrame(received));
  EXPECT_EQ(received.payload, "after");
  ASSERT_TRUE(survivor.send(clientFrame(1, "still here")));
  ASSERT_TRUE(survivor.readFrame(received));
  EXPECT_EQ(received.payload, "echo:still here");
  RawClient late("127.0.0.1", port);
  EXPECT_TRUE(late.openWebSocket());
}

}  // namespace
}  // namespace tvx::test
