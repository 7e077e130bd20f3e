#pragma once

#include <string>

#include "ws/ws_server.h"

namespace tvx {

class Bridge;

// The greeting every client gets right after its handshake: the "feeds" list,
// empty while the account is signed out. Runs on the server thread.
std::string feedsGreeting(Bridge& bridge);

// A text message from a client: "ping" (any letter case) is answered with
// "pong" to that client alone; anything else is logged. Runs on the server thread.
void onClientMessage(WsServer& server, ClientId client, const std::string& text);

}  // namespace tvx
