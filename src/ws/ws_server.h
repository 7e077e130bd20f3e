#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tvx {

class WsServer;

using ClientId = uint64_t;
using GreetingProvider = std::function<std::string()>;
using MessageHandler = std::function<void(WsServer&, ClientId, const std::string&)>;

// The loopback WebSocket server. Until the server lands this is only its
// interface: start always fails and says why, so nothing claims to listen.
class WsServer {
 public:
  bool start(uint16_t port, std::string& error);
  void stop() {}
  bool isRunning() const { return false; }
  int openClientCount() const { return 0; }
  void broadcastText(const std::string&) {}
  void sendText(ClientId, const std::string&) {}
  // Module unload: ask the thread to end and close the listeners, without waiting.
  void abandonForUnload() {}

  GreetingProvider greetingProvider;
  MessageHandler messageHandler;
};

}  // namespace tvx
