/*
 * Tests how the bridge answers a connected WebSocket client. The fixture attaches a bridge on a
 * free port with one feed and no stored sign-in. connect opens the WebSocket and reads the
 * greeting frame. Signed-out clients are greeted with an empty list. A ping is answered only to
 * its sender, and every other message is logged as an unknown type without a reply.
 */
#include "bridge/client_requests.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "auth/credential_store.h"
#include "bridge/bridge.h"
#include "support/host_log.h"
#include "support/raw_client.h"
#include "support/test_socket.h"

namespace tvx {
namespace {

// Every message carries the full field set, with null or zero where a field does not apply, and
// the pong has a null feed list.
constexpr char kPong[] =
    "{\"type\":\"pong\",\"symbol\":null,\"name\":null,\"tickSize\":0.0,\"initialPrice\":0.0,"
    "\"price\":0.0,\"volume\":0.0,\"bid\":0.0,\"ask\":0.0,\"direction\":0,\"eventType\":0,"
    "\"feeds\":null}";
// The greeting has an empty feed array and adds the version field.
constexpr char kEmptyFeeds[] =
    "{\"type\":\"feeds\",\"symbol\":null,\"name\":null,\"tickSize\":0.0,\"initialPrice\":0.0,"
    "\"price\":0.0,\"volume\":0.0,\"bid\":0.0,\"ask\":0.0,\"direction\":0,\"eventType\":0,"
    "\"feeds\":[],\"version\":\"2.0.0\"}";

class ClientRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    deleteCredentials();  // another test's stored sign-in would greet with feeds
    port = test::freeLoopbackPort();
    attachHost(port);
    ASSERT_TRUE(currentBridge()->server.isRunning());
    // A feed exists, yet the signed-out greeting must still list none.
    currentBridge()->feeds.addHost("ESZ5", "ESZ5", 0.25, 6000, "SC:1:1");
  }
  void TearDown() override { detachHost(); }

  // A client past its handshake and greeting.
  void connect(test::RawClient& client, std::string& greeting) {
    ASSERT_TRUE(client.openWebSocket());
    test::ServerFrame frame;
    ASSERT_TRUE(client.readFrame(frame));
    greeting = frame.payload;
  }

  uint16_t port = 0;
  test::HostLog log;
};

TEST_F(ClientRequests, SignedOutClientsAreGreetedWithAnEmptyFeedList) {
  test::RawClient client("127.0.0.1", port);
  std::string greeting;
  connect(client, greeting);
  EXPECT_EQ(greeting, kEmptyFeeds);
}

TEST_F(ClientRequests, PingInAnyLetterCaseIsAnsweredToThatClientOnly) {
  test::RawClient asker("127.0.0.1", port);
  test::RawClient bystander("127.0.0.1", port);
  std::string greeting;
  connect(asker, greeting);
  connect(bystander, greeting);
  // The type is matched regardless of letter case, and a space after the colon is accepted.
  for (const char* request :
       {"{\"type\":\"ping\"}", "{\"type\":\"PING\"}", "{\"type\": \"Ping\"}"}) {
    ASSERT_TRUE(asker.send(test::clientFrame(1, request)));
    test::ServerFrame reply;
    ASSERT_TRUE(asker.readFrame(reply)) << request;
    EXPECT_EQ(reply.opcode, 1);
    EXPECT_EQ(reply.payload, kPong);
  }
  // The other client receives nothing.
  EXPECT_TRUE(bystander.quietFor(300));
}

TEST_F(ClientRequests, AnythingElseIsLoggedAndNotAnswered) {
  test::RawClient client("127.0.0.1", port);
  std::string greeting;
  connect(client, greeting);
  const struct {
    std::string request;
    std::string logged;
  } cases[] = {
      {"{\"type\":\"subscribe\",\"symbol\":\"ESZ5\"}", "subscribe"},
      {"{\"symbol\":\"ESZ5\"}", "(none)"},
      {"{\"type\":null}", "(none)"},
      {"not json at all", "(none)"},
      {"{\"type\":\"SUBSCRIBE\"}", "subscribe"},
      // The client's text can neither write a line of its own nor grow this one.
      {"{\"type\":\"x\\r\\nTervanix Bridge: fake line\"}", "x\\r\\ntervanix bridge: fake line"},
      {"{\"type\":\"" + std::string((1 << 20) - 16, 'y') + "\"}", std::string(200, 'y') + "..."},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(client.send(test::clientFrame(1, c.request)));
  }
  EXPECT_TRUE(client.quietFor(300));
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    expected.push_back(std::string("Tervanix Bridge: unknown message type from client: ") +
                       c.logged);
  }
  // Log lines come from the server thread, so the check polls until the unknown-type lines match
  // the expected list exactly and in order.
  ASSERT_TRUE(test::waitUntil([&] {
    log.drain();
    std::vector<std::string> unknown;
    for (const std::string& line : log.texts()) {
      if (line.find("unknown message type") != std::string::npos)
        unknown.push_back(line);
    }
    return unknown == expected;
  }));
}

}  // namespace
}  // namespace tvx
