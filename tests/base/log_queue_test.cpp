#include "base/log_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/host_log.h"

namespace tvx {
namespace {

TEST(LogQueue, KeepsTheNewest2001LinesWhenNotDrained) {
  test::HostLog log;
  for (int i = 0; i < 2005; ++i)
    postLog(kLogInfo, "line " + std::to_string(i));
  log.drain();
  ASSERT_EQ(log.lines.size(), 2001u);
  EXPECT_EQ(log.lines.front().text, "line 4");
  EXPECT_EQ(log.lines.back().text, "line 2004");
}

TEST(LogQueue, CutsLongLinesInto1000BytePieces) {
  const struct {
    size_t length;
    std::vector<size_t> pieces;
  } cases[] = {{0, {0}}, {1000, {1000}}, {1001, {1000, 1}}, {2500, {1000, 1000, 500}}};
  for (const auto& c : cases) {
    test::HostLog log;
    std::string text;
    for (size_t i = 0; i < c.length; ++i)
      text += static_cast<char>('a' + i % 26);
    postLog(kLogInfo, text);
    log.drain();
    ASSERT_EQ(log.lines.size(), c.pieces.size()) << c.length;
    std::string joined;
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      EXPECT_EQ(log.lines[i].text.size(), c.pieces[i]);
      joined += log.lines[i].text;
    }
    EXPECT_EQ(joined, text);
  }
}

TEST(LogQueue, OnlyErrorsAskTheHostToShowTheLog) {
  test::HostLog log;
  postLog(kLogInfo, "info");
  postLog(kLogWarning, "warning");
  postLog(kLogError, std::string(1500, 'e'));
  log.drain();
  ASSERT_EQ(log.lines.size(), 4u);
  EXPECT_FALSE(log.lines[0].show);
  EXPECT_FALSE(log.lines[1].show);
  EXPECT_TRUE(log.lines[2].show);
  EXPECT_TRUE(log.lines[3].show);
}

TEST(LogQueue, LinesPostedWhileTheHostIsWrittenWaitForTheNextDrain) {
  test::HostLog log;
  postLog(kLogInfo, "first");
  // The host callback runs with no lock held, so posting from inside it (as
  // another thread would) neither deadlocks nor sneaks into this drain.
  drainLogToHost(
      [](void* context, const char* text, int) {
        static_cast<std::vector<std::string>*>(context)->push_back(text);
        postLog(kLogInfo, std::string("echo of ") + text);
      },
      &log.raw);
  EXPECT_EQ(log.raw, std::vector<std::string>{"first"});
  log.drain();
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].text, "echo of first");
}

TEST(LogQueue, KeepsEveryLineFromManyThreadsInEachThreadsOrder) {
  test::HostLog log;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 400; ++i)
        postLog(kLogInfo, std::to_string(t) + ":" + std::to_string(i));
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  log.drain();
  ASSERT_EQ(log.lines.size(), 1600u);
  int next[4] = {0, 0, 0, 0};
  for (const auto& line : log.lines) {
    const int thread = line.text[0] - '0';
    EXPECT_EQ(line.text.substr(2), std::to_string(next[thread]++));
  }
}

}  // namespace
}  // namespace tvx
