// The server side of the peer tests: a WsServer on the given port that greets
// each client, answers {"type":"ping"} with {"type":"pong"}, broadcasts
// "broadcast:TEXT" as TEXT to every client, "burst:N" as N numbered texts of
// 1000 bytes in batches of 20 (as chart updates come), and echoes anything
// else as "echo:TEXT". It admits the web pages every build admits, those of the
// origins its build wrote into peer_allowed_origins.h (two builds: the module's
// list, and a test list) and those of the origins file, with the web app's site
// taken from REDIRECT_ADDRESS (default: the module's). It prints "listening
// PORT" once it listens, then the module's log lines as they come, and stops
// when its standard input closes.
//   ws_peer_server PORT [REDIRECT_ADDRESS ORIGINS_FILE]

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "auth/identity_provider.h"
#include "base/files.h"
#include "base/log_queue.h"
#include "peer_allowed_origins.h"
#include "ws/broadcast_batch.h"
#include "ws/origins_file.h"
#include "ws/ws_server.h"

namespace {

void printLog() {
  tvx::drainLogToHost(
      [](void*, const char* text, int) {
        std::printf("log: %s\n", text);
        std::fflush(stdout);
      },
      nullptr);
}

// Text i of a burst: "burst NNNNNN " and filler up to 1000 bytes.
std::string burstText(int i) {
  char number[32];
  std::snprintf(number, sizeof number, "burst %06d ", i);
  std::string text = number;
  text.resize(1000, 'b');
  return text;
}

void broadcastBurst(tvx::WsServer& server, int count) {
  constexpr int kPerUpdate = 20;
  for (int first = 0; first < count; first += kPerUpdate) {
    tvx::BroadcastBatch batch(server);
    for (int i = first; i < count && i < first + kPerUpdate; ++i)
      batch.addText(burstText(i));
  }
}

void answer(tvx::WsServer& server, tvx::ClientId id, const std::string& text) {
  const std::string broadcast = "broadcast:";
  const std::string burst = "burst:";
  if (text == "{\"type\":\"ping\"}") {
    server.sendText(id, "{\"type\":\"pong\"}");
  } else if (text.rfind(burst, 0) == 0) {
    broadcastBurst(server, std::atoi(text.c_str() + burst.size()));
  } else if (text.rfind(broadcast, 0) == 0) {
    server.broadcastText(text.substr(broadcast.size()));
  } else {
    server.sendText(id, "echo:" + text);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: ws_peer_server PORT [REDIRECT_ADDRESS ORIGINS_FILE]\n");
    return 2;
  }
  const auto port = static_cast<uint16_t>(std::atoi(argv[1]));
  const tvx::OriginRule rule{tvx::webAppSite(argc == 4 ? argv[2] : tvx::kRedirectUri),
                             tvx::parseOriginList(kPeerAllowedOrigins)};
  tvx::WsServer server(rule, argc == 4 ? argv[3] : tvx::appDataFilePath(tvx::kOriginsFileName));
  server.greetingProvider = [] {
    return std::string("{\"type\":\"feeds\",\"version\":\"2.0.0\",\"feeds\":[]}");
  };
  server.messageHandler = answer;
  std::string error;
  if (!server.start(port, error)) {
    std::printf("start failed: %s\n", error.c_str());
    return 3;
  }
  std::printf("listening %u\n", static_cast<unsigned>(port));
  std::fflush(stdout);

  std::atomic<bool> inputClosed{false};
  std::thread watcher([&inputClosed] {
    while (std::getchar() != EOF) {
    }
    inputClosed = true;
  });
  while (!inputClosed) {
    printLog();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  watcher.join();
  server.stop();
  printLog();
  return 0;
}
