#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "support/host_log.h"
#include "support/raw_client.h"
#include "support/test_socket.h"
#include "ws/ws_server.h"

namespace tvx::test {

// Holds a server-thread callback until the test lets it go; teardown lets it
// go too, so a failed check never leaves the thread held.
class Gate {
 public:
  void holdHere() {
    std::unique_lock<std::mutex> hold(lock_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(hold, [this] { return released_; });
  }
  bool waitEntered() {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::milliseconds(kPatienceMs),
                             [this] { return entered_; });
  }
  void release() {
    std::lock_guard<std::mutex> hold(lock_);
    released_ = true;
    changed_.notify_all();
  }
  // Closed again, for a thread that is not held here now.
  void reset() {
    std::lock_guard<std::mutex> hold(lock_);
    entered_ = false;
    released_ = false;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

// A real server on a port nobody holds, and the host's log.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = freeLoopbackPort();
    ASSERT_NE(port, 0);
    // These tests follow connections by their lines, hundreds of them in
    // some; the budget of client lines has tests of its own.
    resetClientLineThrottleForTesting(UINT32_MAX);
  }

  void startServer() {
    std::string error;
    ASSERT_TRUE(server.start(port, error)) << error;
  }

  // A client that completed its handshake; a small receive buffer makes one
  // that falls behind at once when it does not read.
  std::unique_ptr<RawClient> openClient(int receiveBufferBytes = 0) {
    auto client = std::make_unique<RawClient>("127.0.0.1", port, receiveBufferBytes);
    EXPECT_TRUE(client->openWebSocket());
    return client;
  }

  void waitForOpenClients(int count) {
    ASSERT_TRUE(waitUntil([&] { return server.openClientCount() == count; }));
  }

  // Everything logged since the test began, waiting until `line` shows up.
  bool waitForLine(const std::string& line) {
    return waitUntil([&] {
      log.drain();
      const auto texts = log.texts();
      return std::find(texts.begin(), texts.end(), line) != texts.end();
    });
  }

  size_t linesStartingWith(const std::string& prefix) {
    log.drain();
    size_t count = 0;
    for (const std::string& text : log.texts())
      count += text.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
  }

  HostLog log;
  uint16_t port = 0;
  WsServer server;
};

}  // namespace tvx::test
