/*
 * Tests the bridge's lifecycle as charts attach and detach: the WebSocket server starts, it
 * listens on a port, the status file records the port and whether the bridge is active, log lines
 * are written, and the bridge shuts down on the last detach or on unload. The bridge is a single
 * instance reached through currentBridge, counted per attaching chart.
 * ClockThatHoldsTheServerThread replaces the clock so that the server thread can be held inside
 * its greeting while the test detaches.
 */
#include "bridge/bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "auth/credential_store.h"
#include "base/clock.h"
#include "base/files.h"
#include "base/system_clock.h"
#include "base/text.h"
#include "base/worker_thread.h"
#include "bridge/feed_hosts.h"
#include "bridge/port_manager.h"
#include "bridge/status_file.h"
#include "support/host_log.h"
#include "support/raw_client.h"
#include "support/test_socket.h"

namespace tvx {
namespace {

using ::testing::Contains;
using ::testing::Not;

class BridgeLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh free loopback port for each test.
    port = test::freeLoopbackPort();
    ASSERT_NE(port, 0);
    // A status file left by an earlier run would affect portHeldByDesktopApp and the checks of the
    // file's contents.
    deleteFile(statusFilePath());
  }
  void TearDown() override {
    // Tests may attach more than once, and each attach counts a chart, so detaching repeats until
    // the bridge is gone.
    while (currentBridge() != nullptr)
      detachHost();
    deleteFile(statusFilePath());
  }

  std::string statusFile() {
    std::string text;
    readWholeFile(statusFilePath(), text);
    return text;
  }

  uint16_t port = 0;
  test::HostLog log;
};

TEST_F(BridgeLifecycle, FirstChartStartsTheServerAndWritesTheStatusFile) {
  attachHost(port);
  Bridge* bridge = currentBridge();
  ASSERT_NE(bridge, nullptr);
  EXPECT_TRUE(bridge->server.isRunning());
  EXPECT_EQ(bridge->port, port);
  EXPECT_TRUE(bridge->lastError.empty());
  EXPECT_TRUE(portHeldByDesktopApp(port));  // the file says active with this port
  test::RawClient client("127.0.0.1", port);
  EXPECT_TRUE(client.openWebSocket());
  log.drain();
  // The first line logged is the version banner.
  EXPECT_EQ(log.lines.at(0).text, "Tervanix Bridge v2.0.0 loaded");
  EXPECT_THAT(log.texts(), Contains(formatString(
                               "Tervanix Bridge: WebSocket server listening on ws://localhost:%u/",
                               static_cast<unsigned>(port))));
}

TEST_F(BridgeLifecycle, SecondChartWithAnotherPortIsWarnedAndCounted) {
  attachHost(port);
  // The second chart asks for a different port. The bridge keeps the first port and only counts
  // the chart.
  attachHost(static_cast<uint16_t>(port + 1));
  Bridge* bridge = currentBridge();
  {
    // chartCount is read under the bridge's own lock.
    std::lock_guard<std::mutex> hold(bridge->lock);
    EXPECT_EQ(bridge->chartCount, 2);
  }
  EXPECT_EQ(bridge->port, port);
  log.drain();
  EXPECT_THAT(log.texts(),
              Contains(formatString("Tervanix Bridge: port already fixed at %u by another chart; "
                                    "ignoring this chart's port input (%u). Use the Tervanix "
                                    "Bridge window to change it.",
                                    static_cast<unsigned>(port), static_cast<unsigned>(port + 1))));
}

TEST_F(BridgeLifecycle, SamePortGivesNoWarning) {
  attachHost(port);
  attachHost(port);
  log.drain();
  for (const std::string& line : log.texts()) {
    EXPECT_EQ(line.find("port already fixed"), std::string::npos) << line;
  }
}

TEST_F(BridgeLifecycle, OnlyTheLastDetachShutsDownAndMarksTheFileInactive) {
  attachHost(port);
  attachHost(port);
  Bridge* bridge = currentBridge();
  // With two charts attached, the first detach only lowers the count, so the same bridge keeps
  // serving.
  detachHost();
  EXPECT_EQ(currentBridge(), bridge);
  EXPECT_TRUE(bridge->server.isRunning());
  log.drain();
  EXPECT_THAT(log.texts(), Not(Contains("Tervanix Bridge: shut down (last chart removed)")));

  detachHost();
  EXPECT_EQ(currentBridge(), nullptr);
  log.drain();
  EXPECT_EQ(log.lines.back().text, "Tervanix Bridge: shut down (last chart removed)");
  // The shutdown line is logged but not shown.
  EXPECT_FALSE(log.lines.back().show);
  EXPECT_NE(statusFile().find("\"active\": false"), std::string::npos);
  // The port is still written when the file is marked inactive.
  EXPECT_NE(statusFile().find("\"port\": " + std::to_string(port)), std::string::npos);
  // The port is free again.
  test::RawClient late("127.0.0.1", port);
  EXPECT_FALSE(late.connected());
}

TEST_F(BridgeLifecycle, FailedStartIsShownKeptAndLeavesTheStatusFileAlone) {
  // Another socket already holds the port, so the bridge cannot start. The status file is
  // pre-filled so that any overwrite would show.
  const SocketHandle other = test::listenOnLoopback(port, false);
  ASSERT_NE(other, kInvalidSocket);
  ASSERT_TRUE(writeWholeFile(statusFilePath(), "someone else's"));
  attachHost(port);
  Bridge* bridge = currentBridge();
  EXPECT_FALSE(bridge->server.isRunning());
  EXPECT_EQ(bridge->port, port);
  EXPECT_EQ(bridge->lastError,
            formatString("port %u is already in use", static_cast<unsigned>(port)));
  log.drain();
  ASSERT_GE(log.lines.size(), 2u);
  // The second line carries the start error, and it is shown.
  EXPECT_EQ(log.lines[1].text, "Tervanix Bridge: " + bridge->lastError);
  EXPECT_TRUE(log.lines[1].show);
  detachHost();
  // A bridge that never started writes the status file neither at attach nor at detach.
  EXPECT_EQ(statusFile(), "someone else's");
  closeSocket(other);
}

// The application-data folder will not take the status file (a folder stands
// where it goes, which stops root as well as any user): the bridge warns at
// each write and serves on.
TEST_F(BridgeLifecycle, AStatusFileThatCannotBeWrittenIsWarnedAndTheBridgeServesOn) {
  // A directory at the file's path makes every write of the status file fail.
  std::filesystem::create_directory(statusFilePath());
  attachHost(port);
  EXPECT_TRUE(currentBridge()->server.isRunning());
  test::RawClient client("127.0.0.1", port);
  EXPECT_TRUE(client.openWebSocket());
  detachHost();
  // The directory is removed so that later tests can delete and write the file.
  std::filesystem::remove(statusFilePath());
  log.drain();
  const std::string warning = "Tervanix Bridge: could not write " + statusFilePath();
  int warnings = 0;
  for (const auto& line : log.lines) {
    if (line.text == warning) {
      ++warnings;
      EXPECT_FALSE(line.show);
    }
  }
  EXPECT_EQ(warnings, 2);  // at the start and at the end
  EXPECT_THAT(log.texts(), Contains("Tervanix Bridge: shut down (last chart removed)"));
}

TEST_F(BridgeLifecycle, UnloadStopsListeningAndMarksTheFileInactive) {
  attachHost(port);
  onModuleUnload();
  EXPECT_NE(statusFile().find("\"active\": false"), std::string::npos);
  // The test polls until connections are refused.
  EXPECT_TRUE(test::waitUntil([this] {
    test::RawClient client("127.0.0.1", port);
    return !client.connected();
  }));
}

// The system clock, except that the first reading on another thread than the
// test's waits until the test lets it go: a way to hold the server thread
// inside the bridge's greeting (which reads the clock to tell whether the
// account's sign-in has expired).
class ClockThatHoldsTheServerThread final : public Clock {
 public:
  // Installs itself as the clock from its construction; the destructor takes it out again.
  ClockThatHoldsTheServerThread() { setClockForTesting(this); }
  ~ClockThatHoldsTheServerThread() override {
    // Releasing first means a held server thread is never left waiting once the clock is
    // uninstalled.
    release();
    setClockForTesting(nullptr);
  }
  int64_t wallMillis() override {
    // Readings on the test's own thread never block.
    if (std::this_thread::get_id() != testThread_) {
      std::unique_lock<std::mutex> hold(lock_);
      // Only the first reading from another thread blocks. held_ lets every later reading pass,
      // and notify_all wakes waitUntilHeld.
      if (!held_) {
        held_ = true;
        changed_.notify_all();
        changed_.wait(hold, [this] { return released_; });
      }
    }
    return systemClock().wallMillis();
  }
  uint32_t tickMillis() override { return systemClock().tickMillis(); }
  bool waitUntilHeld() {
    std::unique_lock<std::mutex> hold(lock_);
    // The wait is bounded at ten seconds, so a server thread that never reads the clock fails the
    // test instead of hanging it.
    return changed_.wait_for(hold, std::chrono::seconds(10), [this] { return held_; });
  }
  void release() {
    std::lock_guard<std::mutex> hold(lock_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  // Records the thread that constructs the clock, which is the test's thread.
  const std::thread::id testThread_ = std::this_thread::get_id();
  std::mutex lock_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
};

TEST_F(BridgeLifecycle, AServerThreadLetGoInsideTheGreetingFindsTheBridgeStillThere) {
  attachHost(port);
  {
    ClockThatHoldsTheServerThread clock;
    test::RawClient client("127.0.0.1", port);
    ASSERT_TRUE(client.openWebSocket());
    ASSERT_TRUE(clock.waitUntilHeld());  // the server thread is inside the greeting
    detachHost();  // gives up on the thread after its bound and lets the bridge go
    EXPECT_EQ(currentBridge(), nullptr);
    clock.release();  // the greeting goes on, on the bridge it holds
    // The server thread's body must run to its end on the bridge it still holds, which brings the
    // count of running bodies to zero.
    ASSERT_TRUE(test::waitUntil([] { return runningWorkerBodies() == 0; }));
  }
}

TEST_F(BridgeLifecycle, ASignInAnnouncedWhileTheServerIsStoppedIsNotAnnouncedLater) {
  AuthTokens valid;
  valid.accessToken = "access";
  valid.email = "trader@example.com";
  // The credentials expire an hour from now, so the sign-in is restored as valid.
  valid.expiresUtc = nowSeconds() + 3600;
  ASSERT_TRUE(saveCredentials(valid));
  const SocketHandle other = test::listenOnLoopback(port, false);
  ASSERT_NE(other, kInvalidSocket);
  attachHost(port);  // the start fails; the restored sign-in raises the announce flag
  deleteCredentials();
  closeSocket(other);
  ASSERT_FALSE(currentBridge()->server.isRunning());
  // The call gives the pending announcement a feed to name.
  registerHost("ESZ5", 0.25, 4500.25, "SC:1:1");
  pumpOnStudyCall();  // consumes the flag: nothing to send it to
  const uint16_t next = test::freeLoopbackPort();
  std::string error;
  // Moving to a free port starts the server that failed earlier.
  ASSERT_TRUE(changePort(next, error)) << error;
  test::RawClient client("127.0.0.1", next);
  ASSERT_TRUE(client.openWebSocket());
  test::ServerFrame greeting;
  // The greeting is read first, so that only a later frame would count against the quiet check.
  ASSERT_TRUE(client.readFrame(greeting));
  pumpOnStudyCall();
  EXPECT_TRUE(client.quietFor(300));  // no feedRegistered from a flag of the past
}

// With no bridge, every operation returns quietly and logs nothing.
TEST(Bridge, OperationsWithoutABridgeDoNothing) {
  test::HostLog log;
  ASSERT_EQ(currentBridge(), nullptr);
  detachHost();
  pumpOnStudyCall();
  onModuleUnload();
  EXPECT_FALSE(canRelay());
  log.drain();
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(BridgeLifecycle, ANewBridgeStartsFromScratch) {
  attachHost(port);
  // The feed is added straight to the registry of the first bridge.
  currentBridge()->feeds.addHost("ESZ5", "ESZ5", 0.25, 100, "SC:1:1");
  detachHost();
  attachHost(port);
  // The bridge made by the second attach has an empty registry and a running server.
  EXPECT_TRUE(currentBridge()->feeds.snapshotFeeds().empty());
  EXPECT_TRUE(currentBridge()->server.isRunning());
}

}  // namespace
}  // namespace tvx
