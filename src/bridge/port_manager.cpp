#include "bridge/port_manager.h"

#include "bridge/bridge.h"

namespace tvx {

bool startServer(uint16_t port, std::string& error) {
  Bridge* bridge = currentBridge();
  if (bridge == nullptr || !bridge->server.start(port, error))
    return false;
  bridge->port = port;
  return true;
}

}  // namespace tvx
