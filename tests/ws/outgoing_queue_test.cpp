/*
 * Tests OutgoingQueue, which holds the bytes owed to one client as a run of owned strings and
 * shared chunks. It offers those bytes for sending without taking them, and drops them only when
 * consume is called. One test checks the order of the bytes, including that putFirst puts its
 * bytes ahead of everything appended earlier. Another checks that a partial send resumes at the
 * first byte not yet taken. A third checks that a shared chunk is referenced by each queue rather
 * than copied, and is released by each holder on its own.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "offered_bytes.h"
#include "ws/outgoing_queue.h"

namespace tvx::test {
namespace {

// Builds the shared, immutable chunk type that appendShared takes, so the same bytes can sit in
// several queues.
OutgoingQueue::Chunk shared(const std::string& bytes) {
  return std::make_shared<const std::string>(bytes);
}

// Takes what the queue offers in sends of the given sizes, as a socket that
// fills up would, and returns everything taken.
std::string drainInSends(OutgoingQueue& queue, const std::vector<size_t>& sendSizes) {
  std::string taken;
  size_t next = 0;
  while (!queue.empty()) {
    const std::string bytes = offered(queue, 2);
    // Send sizes repeat in a cycle and each is cut to what was offered: with {3, 7} the sends take
    // 3, 7, 3, 7… bytes, so sends often stop in the middle of a chunk.
    const size_t size = std::min(bytes.size(), sendSizes[next++ % sendSizes.size()]);
    taken += bytes.substr(0, size);
    // Only the taken size is consumed, so the next offer must start at the first untaken byte; the
    // loop ends only once consume has emptied the queue.
    queue.consume(size);
  }
  return taken;
}

TEST(OutgoingQueue, KeepsTheOrderOfSharedAndOwnBytesAndPutsTheGreetingFirst) {
  OutgoingQueue queue;
  queue.appendOwn("pong1|");
  queue.appendShared(shared("batch1|"));
  queue.appendOwn("pong2|");
  queue.appendOwn("pong3|");
  queue.appendShared(shared("batch2|"));
  queue.appendOwn("reply|");
  // Called after every append, yet its bytes still come first.
  queue.putFirst("greeting|");
  const std::string expected = "greeting|pong1|batch1|pong2|pong3|batch2|reply|";
  EXPECT_EQ(queue.owedBytes(), expected.size());
  EXPECT_EQ(offered(queue), expected);
  EXPECT_EQ(queue.owedBytes(), expected.size()) << "peeking takes nothing";
}

TEST(OutgoingQueue, PartialSendsResumeAtTheRightByte) {
  // {1} takes one byte per send, while {1000} is larger than all 32 queued bytes and takes
  // everything offered at once.
  const std::vector<std::vector<size_t>> sendPatterns = {{1}, {3, 7}, {5, 100}, {1000}};
  for (const auto& sizes : sendPatterns) {
    OutgoingQueue queue;
    queue.appendShared(shared("0123456789"));
    queue.appendOwn("abc");
    queue.appendShared(shared("ABCDEFGHIJKLMNOP"));
    queue.appendShared(shared("xyz"));
    EXPECT_EQ(drainInSends(queue, sizes), "0123456789abcABCDEFGHIJKLMNOPxyz")
        << "first send size " << sizes[0];
    EXPECT_EQ(queue.owedBytes(), 0u);
  }
}

TEST(OutgoingQueue, ASharedChunkIsHeldNotCopied) {
  const OutgoingQueue::Chunk batch = shared(std::string(4096, 'b'));
  OutgoingQueue first;
  OutgoingQueue second;
  first.appendShared(batch);
  second.appendShared(batch);
  std::vector<SendSpan> spans;
  std::vector<OutgoingQueue::Chunk> hold;
  first.peek(8, spans, hold);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].data, batch->data());
  // The four references are the local one, one in each queue, and the one peek put in hold to keep
  // the data that spans point at alive.
  EXPECT_EQ(batch.use_count(), 4);  // here, both queues, and what the peek holds

  // Taken whole by one client, it is let go by that client alone.
  first.consume(batch->size());
  // Consuming the whole chunk drops first's reference, and clearing hold drops the peek's, leaving
  // the local one and second's.
  hold.clear();
  EXPECT_EQ(batch.use_count(), 2);
  second.clear();
  EXPECT_EQ(batch.use_count(), 1);
  EXPECT_TRUE(second.empty());
}

}  // namespace
}  // namespace tvx::test
