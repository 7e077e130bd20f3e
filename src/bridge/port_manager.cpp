/*
 * Starts and moves the bridge's server. startServer installs the greeting and message callbacks,
 * each holding a weak share of the bridge, then starts the server and records the port in the
 * bridge and the status file. changePort stops the server and tries the new port, then the old one
 * if that fails, logging the outcome either way.
 */
#include "bridge/port_manager.h"

#include "base/log_queue.h"
#include "base/text.h"
#include "bridge/bridge.h"
#include "bridge/client_requests.h"
#include "bridge/status_file.h"

namespace tvx {

bool startServer(uint16_t port, std::string& error) {
  Bridge* bridge = currentBridge();
  if (bridge == nullptr) {
    error = "bridge not running";
    return false;
  }
  // Installed while the server is stopped: its thread reads them unlocked.
  // Each call holds a share of the bridge, so a thread that stop had to give
  // up on while inside one never runs on a freed bridge.
  const std::weak_ptr<Bridge> share = currentBridgeShare();
  bridge->server.greetingProvider = [share] {
    // The lock fails once every holder has let go of the bridge; the greeting is then empty.
    const std::shared_ptr<Bridge> held = share.lock();
    return held ? feedsGreeting(*held) : std::string();
  };
  bridge->server.messageHandler = [share](WsServer&, ClientId client, const std::string& text) {
    if (const std::shared_ptr<Bridge> held = share.lock())
      onClientMessage(held->server, client, text);
  };
  if (bridge->server.start(port, error)) {
    bridge->port = port;
    writeStatusFile(port, true);
    return true;
  }
  // A taken port is recognised by the server's error text; only then is the status file consulted.
  if (error.find("already in use") != std::string::npos && portHeldByDesktopApp(port)) {
    error = formatString(
        "Port %u is in use by the Tervanix desktop app bridge. Close it, or change the port in "
        "the Tervanix Bridge window.",
        static_cast<unsigned>(port));
  }
  return false;
}

bool changePort(uint16_t port, std::string& error) {
  error.clear();
  Bridge* bridge = currentBridge();
  if (bridge == nullptr) {
    error = "bridge not running";
    return false;
  }
  // Port 0 is refused along with the rest below 1024, and uint16_t caps the top at 65535.
  if (port < 1024) {
    error = "port must be between 1024 and 65535";
    return false;
  }
  const uint16_t old = bridge->port;
  // The current port while listening is a no-op; the same port while stopped restarts the server.
  if (port == old && bridge->server.isRunning())
    return true;

  bridge->server.stop();
  if (startServer(port, error)) {
    bridge->lastError.clear();
    postLog(kLogInfo, formatString("Tervanix Bridge: port changed from %u to %u",
                                   static_cast<unsigned>(old), static_cast<unsigned>(port)));
    return true;
  }
  std::string revertError;
  if (old != 0 && startServer(old, revertError)) {
    postLog(kLogWarning,
            formatString("Tervanix Bridge: could not switch to port %u (%s); reverted to %u",
                         static_cast<unsigned>(port), error.c_str(), static_cast<unsigned>(old)));
  } else {
    postLog(kLogError, formatString("Tervanix Bridge: could not switch to port %u (%s) and could "
                                    "not restore port %u (%s)",
                                    static_cast<unsigned>(port), error.c_str(),
                                    static_cast<unsigned>(old), revertError.c_str()));
  }
  // Kept even after a successful revert, so the failure of the new port stays visible.
  bridge->lastError = error;
  return false;
}

}  // namespace tvx
