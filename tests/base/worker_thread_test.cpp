/*
 * Tests WorkerThread: start runs a body on a new thread, joinFor waits a bounded number of
 * milliseconds for it, and detach lets go of a thread still running. runningWorkerBodies counts
 * bodies that have not yet returned, whether their thread is attached or not.
 */
#include "base/worker_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tvx {
namespace {

TEST(WorkerThread, JoinsAFinishedThread) {
  WorkerThread worker;
  std::atomic<int> ran{0};
  ASSERT_TRUE(worker.start([&] { ran = 1; }));
  EXPECT_TRUE(worker.joinFor(5000));
  EXPECT_EQ(ran.load(), 1);
  // A successful join leaves nothing attached.
  EXPECT_FALSE(worker.attached());
  // With no thread attached, even a zero bound succeeds.
  EXPECT_TRUE(worker.joinFor(0));  // nothing attached
}

TEST(WorkerThread, GivesUpOnAThreadThatOutlivesTheBoundAndDetachesIt) {
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  {
    WorkerThread worker;
    ASSERT_TRUE(worker.start([&] {
      while (!release)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      finished = true;
    }));
    EXPECT_TRUE(worker.running());
    // The body spins until it is released, so the 20 ms bound runs out. The join fails but the
    // thread stays attached.
    EXPECT_FALSE(worker.joinFor(20));
    EXPECT_TRUE(worker.attached());
    worker.detach();
    EXPECT_FALSE(worker.attached());
  }
  // The WorkerThread object is gone, yet the detached body still counts as running.
  EXPECT_EQ(runningWorkerBodies(), 1);
  release = true;
  // The body is released and the test waits until the count is back to zero, so later tests start
  // from zero.
  while (!finished || runningWorkerBodies() > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(WorkerThread, CanStartAgainAfterJoining) {
  WorkerThread worker;
  std::atomic<int> runs{0};
  // The same object accepts a new start after each successful join.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(worker.start([&] { ++runs; }));
    ASSERT_TRUE(worker.joinFor(5000));
  }
  EXPECT_EQ(runs.load(), 3);
}

}  // namespace
}  // namespace tvx
