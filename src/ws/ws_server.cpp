#include "ws/ws_server.h"

namespace tvx {

bool WsServer::start(uint16_t, std::string& error) {
  error = "the WebSocket server is not available in this build";
  return false;
}

}  // namespace tvx
