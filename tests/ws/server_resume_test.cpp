#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/text.h"
#include "offered_bytes.h"
#include "server_fixture.h"
#include "support/test_clock.h"
#include "ws/broadcast_batch.h"
#include "ws/client_send.h"
#include "ws/frame_encoding.h"

namespace tvx::test {
namespace {

const char kFeeds[] = "{\"type\":\"feeds\"}";

std::string seqText(uint64_t seq) {
  return formatString("{\"type\":\"seq\",\"seq\":%llu}", static_cast<unsigned long long>(seq));
}

std::string resumeText(const std::string& epoch, uint64_t seq) {
  return formatString("{\"type\":\"resume\",\"epoch\":\"%s\",\"seq\":%llu}", epoch.c_str(),
                      static_cast<unsigned long long>(seq));
}

// A server that greets every client as the bridge does.
class ServerResume : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    server.greetingProvider = [] { return std::string(kFeeds); };
  }

  // A client opened on `path`, its greeting read.
  std::unique_ptr<RawClient> connect(const std::string& path) {
    auto client = std::make_unique<RawClient>("127.0.0.1", port);
    EXPECT_TRUE(client->openWebSocket(path)) << path;
    EXPECT_EQ(nextText(*client), kFeeds) << path;
    return client;
  }

  // Opens a client that follows the sequence from now on, and learns the epoch.
  std::unique_ptr<RawClient> connectFollower(uint64_t expectedNewest) {
    auto client = connect("/?resume");
    const std::string text = nextText(*client);
    const std::string prefix = "{\"type\":\"resume\",\"epoch\":\"";
    EXPECT_EQ(text.compare(0, prefix.size(), prefix), 0) << text;
    epoch = text.substr(prefix.size(), 16);
    EXPECT_EQ(text, resumeText(epoch, expectedNewest));
    return client;
  }

  static std::string nextText(RawClient& client) {
    ServerFrame frame;
    if (!client.readFrame(frame))
      return "(nothing)";
    EXPECT_EQ(frame.opcode, kOpText);
    return frame.payload;
  }

  static std::vector<std::string> nextTexts(RawClient& client, size_t count) {
    std::vector<std::string> texts;
    while (texts.size() < count)
      texts.push_back(nextText(client));
    return texts;
  }

  std::string epoch;
};

using Texts = std::vector<std::string>;

// The sequence is opt-in: a client that does not ask reads the very frames it
// always did, beside one that follows every broadcast with its number, a
// study call's batch being one broadcast. Broadcasts made with nobody
// connected are numbered all the same.
TEST_F(ServerResume, NumbersEveryBroadcastForTheClientsThatAskOnly) {
  startServer();
  server.broadcastText("made before anyone came");
  auto plain = connect("/chat");
  auto follower = connectFollower(1);
  auto askingElsewhere = connect("/feed?client=desktop&resume");
  EXPECT_EQ(nextText(*askingElsewhere), resumeText(epoch, 1));

  server.broadcastText("a");
  {
    BroadcastBatch batch(server);
    batch.addText("b");
    batch.addText("c");
  }
  const Texts numbered{"a", seqText(2), "b", "c", seqText(3)};
  EXPECT_EQ(nextTexts(*follower, 5), numbered);
  EXPECT_EQ(nextTexts(*askingElsewhere, 5), numbered);
  EXPECT_EQ(nextTexts(*plain, 3), (Texts{"a", "b", "c"}));
  EXPECT_TRUE(plain->quietFor(100));
  server.stop();
}

// A client that lost its connection is given, after its greeting, what was
// broadcast since the last number it read, each once and in order, then the
// live stream; even what was broadcast while nobody at all was connected.
TEST_F(ServerResume, ResumeGivesWhatWasMissedOnceAndInOrderThenLive) {
  startServer();
  auto follower = connectFollower(0);
  server.broadcastText("1");
  EXPECT_EQ(nextTexts(*follower, 2), (Texts{"1", seqText(1)}));
  follower.reset();
  waitForOpenClients(0);

  server.broadcastText("2");
  {
    BroadcastBatch batch(server);
    batch.addText("3");
    batch.addText("4");
  }
  server.broadcastText("5");

  auto back = connect("/?resume=" + epoch + ".1");
  auto fromStart = connect("/?resume=" + epoch + ".0");
  auto upToDate = connect("/?resume=" + epoch + ".4");
  const Texts missedSinceOne{resumeText(epoch, 4), "2", seqText(2), "3", "4",
                             seqText(3),           "5", seqText(4)};
  EXPECT_EQ(nextTexts(*back, missedSinceOne.size()), missedSinceOne);
  Texts missedSinceZero{resumeText(epoch, 4), "1", seqText(1)};
  missedSinceZero.insert(missedSinceZero.end(), missedSinceOne.begin() + 1, missedSinceOne.end());
  EXPECT_EQ(nextTexts(*fromStart, missedSinceZero.size()), missedSinceZero);
  EXPECT_EQ(nextText(*upToDate), resumeText(epoch, 4));

  server.broadcastText("6");
  for (RawClient* client : {back.get(), fromStart.get(), upToDate.get()}) {
    EXPECT_EQ(nextTexts(*client, 2), (Texts{"6", seqText(5)}));
    EXPECT_TRUE(client->quietFor(50));
  }
  server.stop();
}

// A port change stops and starts the server: the epoch, the numbering and what
// was kept go on, and nothing is numbered while it is stopped.
TEST_F(ServerResume, AStopAndStartKeepsTheEpochAndWhatWasKept) {
  startServer();
  auto follower = connectFollower(0);
  server.broadcastText("before");
  EXPECT_EQ(nextTexts(*follower, 2), (Texts{"before", seqText(1)}));
  server.stop();
  server.broadcastText("while stopped: never sent, never numbered");
  port = freeLoopbackPort();
  startServer();
  server.broadcastText("after");
  auto back = connect("/?resume=" + epoch + ".0");
  EXPECT_EQ(nextTexts(*back, 5),
            (Texts{resumeText(epoch, 2), "before", seqText(1), "after", seqText(2)}));
  server.stop();
}

// Whatever the reason a resume is refused, the client is told it with this
// bridge's epoch and newest number, and goes on with the live stream.
TEST_F(ServerResume, ARefusedResumeSaysWhyAndGoesOnLive) {
  TestClock clock;
  startServer();
  auto follower = connectFollower(0);
  server.broadcastText("x");
  server.broadcastText("y");
  EXPECT_EQ(nextTexts(*follower, 4), (Texts{"x", seqText(1), "y", seqText(2)}));
  follower.reset();

  uint64_t newest = 2;
  const auto expectRefused = [&](const std::string& asked, const std::string& reason) {
    auto client = connect("/?resume=" + asked);
    EXPECT_EQ(nextText(*client),
              formatString("{\"type\":\"resumeFailed\",\"reason\":\"%s\","
                           "\"epoch\":\"%s\",\"seq\":%llu}",
                           reason.c_str(), epoch.c_str(), static_cast<unsigned long long>(newest)))
        << asked;
    server.broadcastText("live");
    ++newest;
    EXPECT_EQ(nextTexts(*client, 2), (Texts{"live", seqText(newest)})) << asked;
  };
  expectRefused("someOtherBridge.1", "unknownEpoch");
  expectRefused(epoch + "." + std::to_string(newest + 1), "ahead");
  expectRefused(epoch + ".2x", "malformed");
  expectRefused(epoch, "malformed");

  // A minute and a millisecond later the broadcasts so far have aged out: a
  // client that missed any of them cannot be made whole; one that missed none
  // resumes.
  clock.advanceMillis(60001);
  expectRefused(epoch + "." + std::to_string(newest - 1), "expired");
  auto upToDate = connect("/?resume=" + epoch + "." + std::to_string(newest));
  EXPECT_EQ(nextText(*upToDate), resumeText(epoch, newest));
  server.stop();
}

// What a client's queue holds, front to back.
std::string queuedBytes(OutgoingQueue& queue) {
  return offered(queue, SIZE_MAX);
}

// Replays share the kept chunks but not the queue entries that hold them: a
// resume is refused while the unsent replays of others hold the room replays
// may take, a short one still fits, and a replay sent or a client gone gives
// its room back.
TEST(ResumeRoom, AResumeIsRefusedWhileUnsentReplaysHoldTheirRoom) {
  TestClock clock;
  WsServerState state;
  std::lock_guard<std::mutex> held(state.lock);
  const uint64_t made = 40000;  // two queue entries each: 80,000 a full replay
  for (uint64_t i = 0; i < made; ++i)
    state.kept.add(std::make_shared<const std::string>(encodeFrame(kOpText, "t")),
                   clock.tickMillis());
  const std::string epoch = state.kept.epoch();
  const auto resumeFrom = [&](uint64_t seq) {
    state.clients.push_back(std::make_unique<WsClient>());
    WsClient& client = *state.clients.back();
    client.open = true;
    startSequence(state, client, ResumeRequest{ResumeRequest::Kind::After, epoch, seq});
    return &client;
  };
  const std::string granted = encodeFrame(kOpText, resumeText(epoch, made));
  const std::string busy =
      encodeFrame(kOpText, "{\"type\":\"resumeFailed\",\"reason\":\"busy\",\"epoch\":\"" + epoch +
                               "\",\"seq\":40000}");
  // Granted: told so, then the `replayed` newest broadcasts, each with its number.
  const auto grantedWith = [&](WsClient* client, uint64_t replayed) {
    std::string expected = granted;
    for (uint64_t seq = made - replayed + 1; seq <= made; ++seq)
      expected += encodeFrame(kOpText, "t") + encodeFrame(kOpText, seqText(seq));
    return queuedBytes(client->outgoing) == expected;
  };

  WsClient* first = resumeFrom(0);
  WsClient* second = resumeFrom(0);
  WsClient* third = resumeFrom(0);
  EXPECT_TRUE(grantedWith(third, made));
  EXPECT_EQ(queuedBytes(resumeFrom(0)->outgoing), busy);
  EXPECT_TRUE(grantedWith(resumeFrom(made - 10), 10)) << "a short replay still fits";

  first->outgoing.consume(first->outgoing.owedBytes());
  EXPECT_TRUE(grantedWith(resumeFrom(0), made)) << "a replay sent holds no room";
  EXPECT_EQ(queuedBytes(resumeFrom(0)->outgoing), busy);
  second->dead = true;
  EXPECT_TRUE(grantedWith(resumeFrom(0), made)) << "nor does a client that is gone";
}

}  // namespace
}  // namespace tvx::test
