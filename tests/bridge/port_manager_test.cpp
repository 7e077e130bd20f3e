#include "bridge/port_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/text.h"
#include "bridge/bridge.h"
#include "bridge/status_file.h"
#include "support/host_log.h"
#include "support/loopback_param.h"
#include "support/raw_client.h"
#include "support/test_socket.h"

namespace tvx {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

std::string inUse(uint16_t port) {
  return formatString("port %u is already in use", static_cast<unsigned>(port));
}

class PortManager : public ::testing::Test {
 protected:
  void SetUp() override {
    first = test::freeLoopbackPort();
    second = test::freeLoopbackPort();
    ASSERT_NE(first, second);
    deleteFile(statusFilePath());
  }
  void TearDown() override {
    while (currentBridge() != nullptr)
      detachHost();
    for (SocketHandle socket : held)
      closeSocket(socket);
    deleteFile(statusFilePath());
  }

  std::string statusFile() {
    std::string text;
    readWholeFile(statusFilePath(), text);
    return text;
  }

  // The log since the last call, without the lines every start and stop writes.
  std::vector<std::string> newLines() {
    log.drain();
    std::vector<std::string> lines;
    for (const std::string& line : log.texts()) {
      if (line.find("WebSocket server") == std::string::npos)
        lines.push_back(line);
    }
    log.lines.clear();
    return lines;
  }

  uint16_t first = 0;
  uint16_t second = 0;
  std::vector<SocketHandle> held;
  test::HostLog log;
};

// The same conflicts whichever loopback address the other program holds: a
// bridge without ::1 would leave it the clients that try ::1 first.
class PortHeldOn : public PortManager, public ::testing::WithParamInterface<IpFamily> {
 protected:
  void SetUp() override {
    if (test::loopbackMissing(GetParam()))
      GTEST_SKIP() << "no IPv6 loopback here";
    PortManager::SetUp();
  }
  // Another program listening on the port.
  void holdPort(uint16_t port) {
    held.push_back(test::listenOnLoopback(port, false, GetParam()));
    ASSERT_NE(held.back(), kInvalidSocket);
  }
};

INSTANTIATE_TEST_SUITE_P(Loopback, PortHeldOn, test::eachLoopbackAddress(), test::loopbackTestName);

TEST_P(PortHeldOn, PortHeldByTheDesktopAppIsNamedInTheError) {
  holdPort(first);
  writeWholeFile(statusFilePath(), statusFileText(first, true, "2025-01-02T03:04:05.1230000Z"));
  attachHost(first);
  EXPECT_EQ(currentBridge()->lastError,
            formatString("Port %u is in use by the Tervanix desktop app bridge. Close it, or "
                         "change the port in the Tervanix Bridge window.",
                         static_cast<unsigned>(first)));
}

TEST_P(PortHeldOn, PortHeldByAnotherProgramKeepsTheServersOwnError) {
  holdPort(first);
  const std::string files[] = {
      statusFileText(first, false, "x"),  // the desktop app's bridge is not active
      statusFileText(second, true, "x"),  // it holds another port
      "",                                 // no status file at all
  };
  for (const std::string& file : files) {
    if (file.empty()) {
      deleteFile(statusFilePath());
    } else {
      writeWholeFile(statusFilePath(), file);
    }
    attachHost(first);
    EXPECT_EQ(currentBridge()->lastError, inUse(first)) << file;
    detachHost();
  }
}

TEST_F(PortManager, ChangingToThePortInUseDoesNothing) {
  attachHost(first);
  newLines();
  writeWholeFile(statusFilePath(), "marker");
  std::string error = "stale";
  EXPECT_TRUE(changePort(first, error));
  EXPECT_EQ(error, "");
  EXPECT_TRUE(newLines().empty());
  EXPECT_EQ(statusFile(), "marker");
}

TEST_F(PortManager, ChangingToAFreePortMovesTheServerAndTheFile) {
  attachHost(first);
  newLines();
  std::string error;
  ASSERT_TRUE(changePort(second, error)) << error;
  Bridge* bridge = currentBridge();
  EXPECT_EQ(bridge->port, second);
  EXPECT_TRUE(bridge->server.isRunning());
  EXPECT_TRUE(bridge->lastError.empty());
  EXPECT_THAT(newLines(), ElementsAre(formatString("Tervanix Bridge: port changed from %u to %u",
                                                   static_cast<unsigned>(first),
                                                   static_cast<unsigned>(second))));
  EXPECT_TRUE(portHeldByDesktopApp(second));  // the file names the new port, active
  test::RawClient client("127.0.0.1", second);
  EXPECT_TRUE(client.openWebSocket());
  test::RawClient old("127.0.0.1", first);
  EXPECT_FALSE(old.connected());
}

TEST_P(PortHeldOn, ChangingToATakenPortRevertsToTheOldOne) {
  attachHost(first);
  holdPort(second);
  newLines();
  std::string error;
  EXPECT_FALSE(changePort(second, error));
  EXPECT_EQ(error, inUse(second));
  Bridge* bridge = currentBridge();
  EXPECT_EQ(bridge->port, first);
  EXPECT_TRUE(bridge->server.isRunning());
  EXPECT_EQ(bridge->lastError, inUse(second));
  log.drain();
  ASSERT_FALSE(log.lines.empty());
  EXPECT_THAT(newLines(),
              Contains(formatString("Tervanix Bridge: could not switch to port %u (%s); "
                                    "reverted to %u",
                                    static_cast<unsigned>(second), inUse(second).c_str(),
                                    static_cast<unsigned>(first))));
  EXPECT_TRUE(portHeldByDesktopApp(first));
}

TEST_P(PortHeldOn, ChangeThatCannotRevertLeavesTheServerStopped) {
  holdPort(first);  // the first start already failed
  attachHost(first);
  holdPort(second);
  newLines();
  writeWholeFile(statusFilePath(), "marker");
  std::string error;
  EXPECT_FALSE(changePort(second, error));
  EXPECT_EQ(error, inUse(second));
  Bridge* bridge = currentBridge();
  EXPECT_FALSE(bridge->server.isRunning());
  EXPECT_EQ(bridge->port, first);
  EXPECT_EQ(bridge->lastError, inUse(second));
  log.drain();
  const auto lines = log.lines;
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().text,
            formatString("Tervanix Bridge: could not switch to port %u (%s) and could not "
                         "restore port %u (%s)",
                         static_cast<unsigned>(second), inUse(second).c_str(),
                         static_cast<unsigned>(first), inUse(first).c_str()));
  EXPECT_TRUE(lines.back().show);
  EXPECT_EQ(statusFile(), "marker");
}

// The port was taken at the start; once it is free again, applying the same
// port starts the server, and the error it had is gone: a stale one would stay
// in the window and keep the status file from being marked inactive at the end.
TEST_P(PortHeldOn, ApplyingTheSamePortAfterAFailedStartStartsTheServer) {
  holdPort(first);
  attachHost(first);
  Bridge* bridge = currentBridge();
  ASSERT_FALSE(bridge->server.isRunning());
  ASSERT_EQ(bridge->lastError, inUse(first));
  closeSocket(held.back());
  held.pop_back();
  std::string error = "stale";
  EXPECT_TRUE(changePort(first, error));
  EXPECT_EQ(error, "");
  EXPECT_TRUE(bridge->server.isRunning());
  EXPECT_EQ(bridge->lastError, "");
  test::RawClient client("127.0.0.1", first);
  EXPECT_TRUE(client.openWebSocket());
  detachHost();
  EXPECT_NE(statusFile().find("\"active\": false"), std::string::npos) << statusFile();
}

TEST_F(PortManager, RefusedRequests) {
  std::string error;
  EXPECT_FALSE(changePort(first, error));
  EXPECT_EQ(error, "bridge not running");
  attachHost(first);
  EXPECT_FALSE(changePort(1023, error));
  EXPECT_EQ(error, "port must be between 1024 and 65535");
  EXPECT_TRUE(currentBridge()->server.isRunning());
}

// A server thread that stop had to give up on can still call in after the
// bridge is gone: what it calls then finds no bridge and does nothing.
TEST_F(PortManager, ServerCallsAfterTheBridgeIsGoneDoNothing) {
  attachHost(first);
  const auto greeting = currentBridge()->server.greetingProvider;
  const auto onMessage = currentBridge()->server.messageHandler;
  EXPECT_THAT(greeting(), ::testing::HasSubstr("\"type\":\"feeds\""));
  detachHost();
  ASSERT_EQ(currentBridge(), nullptr);
  EXPECT_EQ(greeting(), "");
  WsServer stopped;
  onMessage(stopped, 1, "{\"type\":\"getFeeds\"}");  // no bridge, no reply, no crash
}

}  // namespace
}  // namespace tvx
