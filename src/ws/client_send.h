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

// Sends a close frame with `code` to a client that is not dead. A dead client
// gets nothing more: one dropped for a send may hold part of a frame, and a
// close written after it would only be read as the rest of that frame.
void sendClose(WsServerState& state, WsClient& client, uint16_t code);

}  // namespace tvx
