#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/text.h"
#include "server_fixture.h"
#include "support/test_clock.h"
#include "ws/client_send.h"
#include "ws/frame_encoding.h"

namespace tvx::test {
namespace {

constexpr size_t kBroadcastBytes = 256 * 1024;
// A client that reads nothing, with a small receive window: what it may owe
// is nearly all the slack it gets.
constexpr int kSlowReceiveBuffer = 4096;

class SlowClients : public ServerTest {
 protected:
  // Broadcasts large texts until only the reader is left open, the reader
  // taking each one at once. Returns the texts sent, the last being the one
  // that dropped the last slow client.
  std::vector<std::string> broadcastUntilOnlyReaderIsLeft(RawClient& reader) {
    std::vector<std::string> sent;
    while (server.openClientCount() > 1 && sent.size() < 400) {
      const std::string text =
          formatString("%05zu", sent.size()) + std::string(kBroadcastBytes - 5, 'x');
      server.broadcastText(text);
      sent.push_back(text);
      ServerFrame frame;
      if (!reader.readFrame(frame) || frame.payload != text) {
        ADD_FAILURE() << "the reader missed broadcast " << sent.size();
        break;
      }
    }
    return sent;
  }

  std::unique_ptr<RawClient> openSlowClient() {
    auto client = std::make_unique<RawClient>("127.0.0.1", port, kSlowReceiveBuffer);
    EXPECT_TRUE(client->openWebSocket());
    return client;
  }

  std::vector<std::string> dropLines() {
    log.drain();
    std::vector<std::string> lines;
    for (const auto& line : log.lines) {
      if (line.text.rfind("Tervanix Bridge: dropped", 0) == 0)
        lines.push_back(line.text);
    }
    return lines;
  }
};

void expectDropLine(const std::string& line, unsigned id, unsigned count) {
  EXPECT_EQ(line,
            formatString("Tervanix Bridge: dropped client %u (send incomplete); %u drops so far",
                         id, count));
}

TEST_F(SlowClients, AreDroppedAtTheBroadcastThatTakesThemPastTheBoundAndToldOnceAMinute) {
  TestClock clock;  // tick 1000: within a minute of the tick count's start
  startServer();
  RawClient reader("127.0.0.1", port);
  ASSERT_TRUE(reader.openWebSocket());
  auto slow = openSlowClient();
  ASSERT_TRUE(waitUntil([&] { return server.openClientCount() == 2; }));

  const std::vector<std::string> sent = broadcastUntilOnlyReaderIsLeft(reader);
  ASSERT_EQ(server.openClientCount(), 1);
  // The first drop is told even this early.
  ASSERT_EQ(dropLines().size(), 1u);
  expectDropLine(dropLines()[0], 2, 1);

  // The others keep receiving.
  server.broadcastText("still here");
  ServerFrame frame;
  ASSERT_TRUE(reader.readFrame(frame));
  EXPECT_EQ(frame.payload, "still here");

  // It owed the bound only with the broadcast that dropped it.
  std::string owedBefore;
  for (size_t i = 0; i + 1 < sent.size(); ++i)
    owedBefore += encodeFrame(kOpText, sent[i]);
  EXPECT_GT(owedBefore.size() + encodeFrame(kOpText, sent.back()).size(), kMaxOwedBytes);

  // The slow client got the broadcasts before that one up to some byte, and
  // nothing after it: none of the one that dropped it.
  std::string got;
  ASSERT_TRUE(slow->waitClosed(&got));
  ASSERT_LT(got.size(), owedBefore.size());
  EXPECT_TRUE(owedBefore.compare(0, got.size(), got) == 0);
  EXPECT_TRUE(waitForLine("Tervanix Bridge: client 2 disconnected"));

  // Within the minute: counted, not told.
  auto third = openSlowClient();
  auto fourth = openSlowClient();
  broadcastUntilOnlyReaderIsLeft(reader);
  clock.advanceMillis(60000);
  auto fifth = openSlowClient();
  broadcastUntilOnlyReaderIsLeft(reader);
  EXPECT_EQ(dropLines().size(), 1u);

  // Past the minute: told, with every drop so far.
  clock.advanceMillis(1);
  auto sixth = openSlowClient();
  broadcastUntilOnlyReaderIsLeft(reader);
  const auto lines = dropLines();
  ASSERT_EQ(lines.size(), 2u);
  expectDropLine(lines[1], 6, 5);
  // The clock goes away with this test; the server must not outlive it.
  server.stop();
}

}  // namespace
}  // namespace tvx::test
