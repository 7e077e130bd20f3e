#include "base/log_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/host_log.h"
#include "support/test_clock.h"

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

// Lines that clients cause (connections, disconnections, unknown message
// types) share a budget of 12 a minute; the rest are counted and told once the
// minute is over.
constexpr char kOwnWarning[] = "Tervanix Bridge: too many connections (256); refusing new ones";

void postClientLines(int count, const std::string& prefix) {
  for (int i = 0; i < count; ++i)
    postClientLog(kLogInfo, prefix + std::to_string(i));
}

std::vector<std::string> numbered(int count, const std::string& prefix, int first = 0) {
  std::vector<std::string> lines;
  for (int i = first; i < first + count; ++i)
    lines.push_back(prefix + std::to_string(i));
  return lines;
}

std::vector<std::string> drainTexts(test::HostLog& log) {
  log.lines.clear();
  log.drain();
  return log.texts();
}

TEST(ClientLines, TwelveAMinuteReachTheHostAndOneLineCountsTheRest) {
  test::TestClock clock;
  test::HostLog log;
  postLog(kLogWarning, kOwnWarning);
  postClientLines(20000, "unknown ");
  postLog(kLogError, "Tervanix Bridge: own error");
  std::vector<std::string> expected{kOwnWarning};
  for (const std::string& line : numbered(12, "unknown "))
    expected.push_back(line);
  expected.push_back("Tervanix Bridge: own error");
  EXPECT_EQ(drainTexts(log), expected);

  // The count comes once the minute since the first client line is over, once.
  clock.advanceMillis(59999);
  EXPECT_EQ(drainTexts(log), std::vector<std::string>{});
  clock.advanceMillis(1);
  EXPECT_EQ(drainTexts(log),
            std::vector<std::string>{
                "Tervanix Bridge: 19988 client log lines left out in the last minute"});
  clock.advanceMillis(120000);
  EXPECT_EQ(drainTexts(log), std::vector<std::string>{});
}

TEST(ClientLines, EachMinuteOpensWithItsFirstLineAndAFreshBudget) {
  const std::string oneLeftOut = "Tervanix Bridge: 1 client log lines left out in the last minute";
  const std::string twoLeftOut = "Tervanix Bridge: 2 client log lines left out in the last minute";
  {
    // Nothing left out, nothing told.
    test::TestClock clock;
    test::HostLog log;
    postClientLines(12, "a");
    clock.advanceMillis(60000);
    postClientLines(1, "b");
    std::vector<std::string> expected = numbered(12, "a");
    expected.push_back("b0");
    EXPECT_EQ(drainTexts(log), expected);
  }
  {
    // The count of the minute that ended comes before the next minute's lines,
    // also when no study call drained in between.
    test::TestClock clock;
    test::HostLog log;
    postClientLines(13, "a");
    clock.advanceMillis(30000);
    postClientLines(1, "late");
    clock.advanceMillis(30000);
    postClientLines(13, "b");
    std::vector<std::string> expected = numbered(12, "a");
    expected.push_back(twoLeftOut);
    for (const std::string& line : numbered(12, "b"))
      expected.push_back(line);
    EXPECT_EQ(drainTexts(log), expected);
    // The second minute began with its first line, not at the first's end.
    clock.advanceMillis(59999);
    EXPECT_EQ(drainTexts(log), std::vector<std::string>{});
    clock.advanceMillis(1);
    EXPECT_EQ(drainTexts(log), std::vector<std::string>{oneLeftOut});
  }
  {
    // A minute that opens before the tick count wraps ends a minute later.
    test::TestClock clock(1700000000000LL, UINT32_MAX - 1000);
    test::HostLog log;
    postClientLines(13, "a");
    clock.advanceMillis(59999);
    EXPECT_EQ(drainTexts(log), numbered(12, "a"));
    clock.advanceMillis(1);
    EXPECT_EQ(drainTexts(log), std::vector<std::string>{oneLeftOut});
  }
}

TEST(ClientLines, NeverPushTheBridgesOwnLinesOutOfAFullQueue) {
  {
    // Client lines past the queue's bound go themselves, oldest first.
    test::HostLog log;
    resetClientLineThrottleForTesting(100000);
    postLog(kLogWarning, kOwnWarning);
    postClientLines(3000, "client ");
    const std::vector<std::string> texts = drainTexts(log);
    ASSERT_EQ(texts.size(), 2001u);
    EXPECT_EQ(texts.front(), kOwnWarning);
    EXPECT_EQ(texts[1], "client 1000");
    EXPECT_EQ(texts.back(), "client 2999");
  }
  {
    // An own line makes room by pushing out a client line, however old.
    test::HostLog log;
    postClientLines(1, "client ");
    for (const std::string& line : numbered(2001, "own "))
      postLog(kLogInfo, line);
    EXPECT_EQ(drainTexts(log), numbered(2001, "own "));
  }
  {
    // A client line finds the queue full of own lines: it is left out and
    // counted, and the own lines stay.
    test::TestClock clock;
    test::HostLog log;
    for (const std::string& line : numbered(2001, "own "))
      postLog(kLogInfo, line);
    postClientLines(5, "client ");
    EXPECT_EQ(drainTexts(log), numbered(2001, "own "));
    clock.advanceMillis(60000);
    EXPECT_EQ(drainTexts(log),
              std::vector<std::string>{
                  "Tervanix Bridge: 5 client log lines left out in the last minute"});
  }
}

TEST(ClientLines, ThreadsShareOneBudgetAndOwnLinesAllArrive) {
  test::TestClock clock;
  test::HostLog log;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 500; ++i) {
        postClientLog(kLogInfo, "client line");
        if (i % 5 == 0)
          postLog(kLogWarning, "own " + std::to_string(t));
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  const std::vector<std::string> texts = drainTexts(log);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "client line"), 12);
  EXPECT_EQ(texts.size(), 12u + 4 * 100);
  clock.advanceMillis(60000);
  EXPECT_EQ(drainTexts(log),
            std::vector<std::string>{
                "Tervanix Bridge: 1988 client log lines left out in the last minute"});
}

}  // namespace
}  // namespace tvx
