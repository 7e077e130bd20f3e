#pragma once

#include <functional>
#include <string>

#include "ws/ws_client.h"

namespace tvx {

class WsServer;

// Gives the text sent to each client right after its handshake; an empty text
// sends nothing.
using GreetingProvider = std::function<std::string()>;
// Receives each complete text message of a client.
using MessageHandler = std::function<void(WsServer&, ClientId, const std::string&)>;

}  // namespace tvx
