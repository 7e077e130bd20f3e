#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "server_fixture.h"
#include "ws/broadcast_batch.h"
#include "ws/frame_encoding.h"

namespace tvx::test {
namespace {

// Texts of `count` x `bytes`, each numbered at its start so that a swap or a
// loss shows.
std::vector<std::string> numberedTexts(size_t count, size_t bytes, size_t first = 0) {
  std::vector<std::string> texts;
  for (size_t i = 0; i < count; ++i) {
    const std::string number = formatString("%06zu", first + i);
    texts.push_back(number + std::string(bytes > 6 ? bytes - 6 : 0, 'x'));
  }
  return texts;
}

std::string framesOf(const std::vector<std::string>& texts, size_t from = 0, size_t to = SIZE_MAX) {
  std::string bytes;
  for (size_t i = from; i < texts.size() && i < to; ++i)
    bytes += encodeFrame(kOpText, texts[i]);
  return bytes;
}

class Batches : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    startServer();
  }
};

TEST_F(Batches, ReachEveryClientAsTheSameBytesAsOneBroadcastPerTextWhenTheBatchEnds) {
  auto first = openClient();
  auto second = openClient();
  waitForOpenClients(2);
  // Every length form of the frame header, and an empty text.
  const std::vector<std::string> texts = {"",
                                          "a",
                                          std::string(125, 'b'),
                                          std::string(126, 'c'),
                                          std::string(65535, 'd'),
                                          std::string(65536, 'e'),
                                          "{\"type\":\"trade\"}"};
  {
    BroadcastBatch batch(server);
    for (const std::string& text : texts)
      batch.addText(text);
    // Nothing leaves before the call that gathers them ends.
    EXPECT_TRUE(first->quietFor(200));
  }
  const std::string expected = framesOf(texts);
  EXPECT_EQ(first->receive(expected.size()), expected);
  EXPECT_EQ(second->receive(expected.size()), expected);

  // Broadcasts outside a batch still go out at once, after it.
  server.broadcastText("alone");
  const std::string alone = encodeFrame(kOpText, "alone");
  EXPECT_EQ(first->receive(alone.size()), alone);
  EXPECT_TRUE(first->quietFor(100));
}

TEST_F(Batches, AnEmptyBatchSendsNothingAndAStoppedServerNothingAtAll) {
  auto client = openClient();
  waitForOpenClients(1);
  { BroadcastBatch batch(server); }
  EXPECT_TRUE(client->quietFor(200));
  {
    BroadcastBatch batch(server);
    batch.addText("late");
    server.stop();
  }
  std::string rest;
  ASSERT_TRUE(client->waitClosed(&rest));
  EXPECT_EQ(rest, encodeCloseFrame(1001));
}

TEST_F(Batches, AreCutAtTheBoundBetweenFrames) {
  auto client = openClient();
  waitForOpenClients(1);
  const size_t frameBytes = 1004;  // a 1000-byte text and its 4-byte header
  const size_t perBatch = BroadcastBatch::kMaxBytes / frameBytes;
  const std::vector<std::string> texts = numberedTexts(perBatch * 2 + 7, frameBytes - 4);
  const std::string huge = std::string(BroadcastBatch::kMaxBytes + 1, 'h');
  {
    BroadcastBatch batch(server);
    for (size_t i = 0; i < texts.size(); ++i) {
      batch.addText(texts[i]);
      EXPECT_LE(batch.pendingBytes(), BroadcastBatch::kMaxBytes);
      if (i == perBatch - 1) {
        EXPECT_TRUE(client->quietFor(100)) << "sent before the bound was reached";
      }
    }
    // Two whole batches have gone, each as many whole frames as fit; the rest waits.
    const std::string sent = framesOf(texts, 0, perBatch * 2);
    EXPECT_EQ(client->receive(sent.size()), sent);
    EXPECT_TRUE(client->quietFor(100));
    EXPECT_EQ(batch.pendingBytes(), 7 * frameBytes);

    // A frame larger than the bound goes alone, after what came before it.
    batch.addText(huge);
    const std::string rest = framesOf(texts, perBatch * 2);
    EXPECT_EQ(client->receive(rest.size()), rest);
    EXPECT_TRUE(client->quietFor(100));
    batch.addText("after");
    const std::string hugeFrame = encodeFrame(kOpText, huge);
    EXPECT_EQ(client->receive(hugeFrame.size()), hugeFrame);
  }
  const std::string after = encodeFrame(kOpText, "after");
  EXPECT_EQ(client->receive(after.size()), after);
}

// The bound counts each frame's header as well as its text: a frame one byte
// short of the bound and then the 3-byte frame of a one-byte text make two
// sends, not one a byte over the bound.
TEST_F(Batches, CountEachFramesHeaderAgainstTheBound) {
  auto client = openClient();
  waitForOpenClients(1);
  const std::string big(BroadcastBatch::kMaxBytes - 1 - 10, 'b');  // 10: the 64-bit length form
  const std::string bigFrame = encodeFrame(kOpText, big);
  ASSERT_EQ(bigFrame.size(), BroadcastBatch::kMaxBytes - 1);
  const std::string smallFrame = encodeFrame(kOpText, "s");
  {
    BroadcastBatch batch(server);
    batch.addText(big);
    EXPECT_EQ(batch.pendingBytes(), bigFrame.size());
    batch.addText("s");
    EXPECT_EQ(batch.pendingBytes(), smallFrame.size());
    EXPECT_EQ(client->receive(bigFrame.size()), bigFrame);
    EXPECT_TRUE(client->quietFor(100));
  }
  EXPECT_EQ(client->receive(smallFrame.size()), smallFrame);
}

TEST_F(Batches, AClientThatStopsReadingIsDroppedWhileTheOthersKeepEverything) {
  auto reader = openClient();
  auto slow = openClient(4096);
  waitForOpenClients(2);
  std::vector<std::vector<std::string>> batches;
  while (server.openClientCount() > 1 && batches.size() < 200) {
    batches.push_back(numberedTexts(60, 4000, batches.size() * 60));
    {
      BroadcastBatch batch(server);
      for (const std::string& text : batches.back())
        batch.addText(text);
    }
    const std::string expected = framesOf(batches.back());
    ASSERT_EQ(reader->receive(expected.size()), expected) << "batch " << batches.size();
  }
  ASSERT_EQ(server.openClientCount(), 1);
  EXPECT_TRUE(waitForLine("Tervanix Bridge: client 2 disconnected"));
  EXPECT_EQ(linesStartingWith("Tervanix Bridge: dropped client 2 (send "), 1u);

  // The slow client got the batches before the one that dropped it, up to
  // some byte, and nothing after.
  std::string got;
  ASSERT_TRUE(slow->waitClosed(&got));
  std::string before;
  for (size_t i = 0; i + 1 < batches.size(); ++i)
    before += framesOf(batches[i]);
  ASSERT_LT(got.size(), before.size());
  EXPECT_TRUE(before.compare(0, got.size(), got) == 0);
}

// Pongs are queued by the server thread: each arrives whole, before or after
// a batch, never inside one, however the two threads meet.
TEST_F(Batches, APongAskedForDuringABatchArrivesWholeBeforeOrAfterIt) {
  auto client = openClient();
  waitForOpenClients(1);
  ServerFrame frame;
  {
    BroadcastBatch batch(server);
    batch.addText("gathered");
    ASSERT_TRUE(client->send(clientFrame(kOpPing, "p")));
    ASSERT_TRUE(client->readFrame(frame));
    EXPECT_EQ(frame.opcode, kOpPong);
    EXPECT_EQ(frame.payload, "p");
    EXPECT_TRUE(client->quietFor(100));
  }
  ASSERT_TRUE(client->readFrame(frame));
  EXPECT_EQ(frame.payload, "gathered");

  // Batches paced like chart updates until enough pings have met them.
  constexpr size_t kPerBatch = 8;
  constexpr size_t kMaxBatches = 4000;
  constexpr size_t kPongsWanted = 20;
  const std::vector<std::string> texts = numberedTexts(kMaxBatches * kPerBatch, 200);
  std::atomic<size_t> pongsSoFar{0};
  std::atomic<size_t> sent{0};
  std::atomic<size_t> readSoFar{0};
  std::atomic<bool> senderDone{false};
  std::thread sender([&] {
    for (size_t b = 0; b < kMaxBatches && pongsSoFar.load() < kPongsWanted; ++b) {
      // A few batches ahead of the reader at most, so that a slow build never
      // fills the socket and drops the client.
      while (sent.load() - readSoFar.load() > 4 * kPerBatch && pongsSoFar.load() < kPongsWanted)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      {
        BroadcastBatch batch(server);
        for (size_t i = b * kPerBatch; i < (b + 1) * kPerBatch; ++i)
          batch.addText(texts[i]);
      }
      sent.store((b + 1) * kPerBatch);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    senderDone.store(true);
  });
  size_t received = 0;
  size_t pongs = 0;
  bool inOrder = true;
  bool pinging = client->send(clientFrame(kOpPing, "0"));
  while (pinging && !(senderDone.load() && received == sent.load()) && client->readFrame(frame)) {
    if (frame.opcode == kOpPong) {
      EXPECT_EQ(frame.payload, std::to_string(pongs));
      EXPECT_EQ(received % kPerBatch, 0u) << "a pong inside a batch";
      pongsSoFar.store(++pongs);
      pinging = client->send(clientFrame(kOpPing, std::to_string(pongs)));
    } else if (frame.opcode == kOpText && received < texts.size() &&
               frame.payload == texts[received]) {
      readSoFar.store(++received);
    } else {
      inOrder = false;
      break;
    }
  }
  pongsSoFar.store(kPongsWanted);  // ends the sender however the reading ended
  sender.join();
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(received, sent.load());
  EXPECT_GE(pongs, kPongsWanted);
}

}  // namespace
}  // namespace tvx::test
