#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/text.h"
#include "ws/frame_encoding.h"
#include "ws/kept_broadcasts.h"

namespace tvx::test {
namespace {

OutgoingQueue::Chunk framesOf(const std::string& text) {
  return std::make_shared<const std::string>(encodeFrame(kOpText, text));
}

std::string seqFrameFor(uint64_t seq) {
  return encodeFrame(kOpText, formatString("{\"type\":\"seq\",\"seq\":%llu}",
                                           static_cast<unsigned long long>(seq)));
}

// The frames of the kept broadcasts after `seq`, in the order given.
std::vector<std::string> replayAfter(const KeptBroadcasts& kept, uint64_t seq) {
  std::vector<std::string> frames;
  kept.forEachAfter(seq, [&frames](const NumberedBroadcast& broadcast) {
    frames.push_back(*broadcast.frames);
    frames.push_back(*broadcast.seqFrame);
  });
  return frames;
}

TEST(KeptBroadcasts, NumbersFromOneAndSharesTheFramesItWasGiven) {
  KeptBroadcasts kept("E");
  EXPECT_EQ(kept.newest(), 0u);
  const OutgoingQueue::Chunk first = framesOf("first");
  const NumberedBroadcast one = kept.add(first, 1000);
  const NumberedBroadcast two = kept.add(framesOf("second"), 1000);
  EXPECT_EQ(one.frames, first) << "the same chunk, not a copy";
  EXPECT_EQ(*one.seqFrame, seqFrameFor(1));
  EXPECT_EQ(*two.seqFrame, seqFrameFor(2));
  EXPECT_EQ(kept.newest(), 2u);
  EXPECT_EQ(replayAfter(kept, 0), (std::vector<std::string>{*framesOf("first"), seqFrameFor(1),
                                                            *framesOf("second"), seqFrameFor(2)}));
  EXPECT_EQ(replayAfter(kept, 1), (std::vector<std::string>{*framesOf("second"), seqFrameFor(2)}));
  EXPECT_TRUE(replayAfter(kept, 2).empty());
}

// A resume is granted only when every broadcast after its number is there to
// be given: the first one missed must still be kept.
TEST(KeptBroadcasts, GrantsAResumeOnlyWhenNothingAfterItIsMissing) {
  KeptBroadcasts kept("E");
  // Made at ticks 1000, 2000 ... 5000, then the first two age out.
  for (uint32_t i = 1; i <= 5; ++i)
    kept.add(framesOf(std::to_string(i)), i * 1000);
  kept.forgetExpired(2000 + KeptBroadcasts::kKeepMs + 1);
  const struct {
    std::string epoch;
    uint64_t seq;
    ResumeRefusal expected;
  } cases[] = {
      {"E", 5, ResumeRefusal::None},     // missed nothing
      {"E", 2, ResumeRefusal::None},     // missed 3..5, all kept
      {"E", 1, ResumeRefusal::Expired},  // 2 is gone
      {"E", 0, ResumeRefusal::Expired},
      {"E", 6, ResumeRefusal::Ahead},
      {"E", UINT64_MAX, ResumeRefusal::Ahead},
      {"e", 5, ResumeRefusal::UnknownEpoch},  // letter case counts
      {"F", 0, ResumeRefusal::UnknownEpoch},
      {"", 5, ResumeRefusal::UnknownEpoch},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kept.checkResume(c.epoch, c.seq), c.expected) << c.epoch << "." << c.seq;
  EXPECT_EQ(replayAfter(kept, 2).front(), *framesOf("3"));
  EXPECT_STREQ(resumeRefusalText(ResumeRefusal::UnknownEpoch), "unknownEpoch");
  EXPECT_STREQ(resumeRefusalText(ResumeRefusal::Ahead), "ahead");
  EXPECT_STREQ(resumeRefusalText(ResumeRefusal::Expired), "expired");
  EXPECT_STREQ(resumeRefusalText(ResumeRefusal::Malformed), "malformed");
}

// Kept for exactly a minute, counted on the wrapping tick; once all have aged
// out, even the client that missed nothing since the last one may resume.
TEST(KeptBroadcasts, KeepsEachForAMinuteAcrossTheTickWrap) {
  const uint32_t start = 0xFFFFF000u;  // the 32-bit tick wraps 4 s later
  KeptBroadcasts kept("E");
  kept.add(framesOf("a"), start);
  kept.add(framesOf("b"), start + 10000);
  kept.forgetExpired(start + KeptBroadcasts::kKeepMs);
  EXPECT_EQ(kept.checkResume("E", 0), ResumeRefusal::None) << "exactly a minute old: kept";
  kept.forgetExpired(start + KeptBroadcasts::kKeepMs + 1);
  EXPECT_EQ(kept.checkResume("E", 0), ResumeRefusal::Expired);
  EXPECT_EQ(kept.checkResume("E", 1), ResumeRefusal::None);
  // A new broadcast forgets what aged out meanwhile on its own.
  kept.add(framesOf("c"), start + 10000 + KeptBroadcasts::kKeepMs + 1);
  EXPECT_EQ(kept.checkResume("E", 1), ResumeRefusal::Expired);
  EXPECT_EQ(kept.checkResume("E", 2), ResumeRefusal::None);
  kept.forgetExpired(start + 20000 + 2 * KeptBroadcasts::kKeepMs);
  EXPECT_EQ(kept.keptBytes(), 0u);
  EXPECT_EQ(kept.checkResume("E", 3), ResumeRefusal::None);
  EXPECT_EQ(kept.checkResume("E", 2), ResumeRefusal::Expired);
}

// Whatever the rate, what is kept (and so what one replay queues) stays
// within the bound: big broadcasts and a flood of small ones alike. The
// oldest go first, and their memory goes with them.
TEST(KeptBroadcasts, NeverKeepsMoreThanTheBoundAndLetsTheOldestGo) {
  for (const size_t textBytes : {size_t{1}, size_t{300}, size_t{1024 * 1024}}) {
    KeptBroadcasts kept("E");
    const OutgoingQueue::Chunk firstFrames = framesOf(std::string(textBytes, 'x'));
    kept.add(firstFrames, 1000);
    size_t made = 1;
    while (kept.checkResume("E", 0) == ResumeRefusal::None) {
      kept.add(framesOf(std::string(textBytes, 'x')), 1000);
      ++made;
      ASSERT_LE(kept.keptBytes(), KeptBroadcasts::kMaxKeptBytes) << textBytes;
    }
    EXPECT_EQ(firstFrames.use_count(), 1) << "the oldest is freed once forgotten";
    // Everything still kept fits the bound, and one more would not have.
    size_t replayBytes = 0;
    kept.forEachAfter(1, [&replayBytes](const NumberedBroadcast& broadcast) {
      replayBytes += broadcast.frames->size() + broadcast.seqFrame->size();
    });
    EXPECT_LE(replayBytes, KeptBroadcasts::kMaxKeptBytes) << textBytes;
    const size_t oneCost =
        firstFrames->size() + seqFrameFor(made).size() + KeptBroadcasts::kEntryBytes;
    EXPECT_GT(kept.keptBytes() + oneCost, KeptBroadcasts::kMaxKeptBytes) << textBytes;
  }
}

TEST(KeptBroadcasts, EachBridgeTakesAnEpochOfItsOwn) {
  std::set<std::string> epochs;
  for (int i = 0; i < 20; ++i) {
    const std::string epoch = makeEpoch();
    ASSERT_EQ(epoch.size(), 16u) << epoch;
    EXPECT_EQ(
        epoch.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos)
        << epoch;
    epochs.insert(epoch);
  }
  EXPECT_EQ(epochs.size(), 20u);
}

}  // namespace
}  // namespace tvx::test
