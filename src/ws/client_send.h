#pragma once

#include <cstdint>
#include <string>

#include "ws/ws_server_state.h"

namespace tvx {

// Both are called with the server's lock held.

// Hands `bytes` to the client's socket in one non-blocking send. There is no
// queue: a client whose socket cannot take them all at once is marked dead
// (the part already sent is never completed) and counted as a drop, with a
// warning at most once a minute. False for a dead client or a drop.
bool sendRaw(WsServerState& state, WsClient& client, const std::string& bytes);

// Sends a close frame with `code`, also to a client already marked dead; a
// close never revives a client.
void sendClose(WsServerState& state, WsClient& client, uint16_t code);

}  // namespace tvx
