#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ws/allowed_origins.h"
#include "ws/ws_callbacks.h"
#include "ws/ws_server_state.h"

namespace tvx {

// Everything one run of the server thread works with. The thread keeps its own
// copy, callbacks included, so that neither a later start that installs new
// callbacks nor the server's destruction frees what a late thread still runs.
struct ServerRun {
  std::shared_ptr<WsServerState> state;
  uint32_t number = 0;
  WsServer* server = nullptr;  // handed to the message handler; used only while the run is active
  GreetingProvider greetingProvider;
  MessageHandler messageHandler;
  OriginRule origins;           // the web pages admitted, the trader's included
  std::string originsFilePath;  // where the trader lists them, named when a page is refused
};

// The server thread: accepts, completes handshakes, reads frames, calls the
// greeting provider and the message handler (with no lock held) and reaps dead
// clients, until the run is no longer the active one or the IPv4 listener is gone.
void runServerThread(const ServerRun& run);

}  // namespace tvx
