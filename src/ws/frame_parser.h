#pragma once

#include <string>
#include <vector>

#include "ws/ws_client.h"

namespace tvx {

enum class FrameStreamState {
  Open,           // every complete frame was consumed; the rest waits for more bytes
  CloseReceived,  // answer with close 1000 and drop; later bytes were not parsed
  ProtocolError,  // oversized frame or message, or an unknown opcode: drop without a word
};

struct ParsedFrames {
  std::vector<std::string> messages;      // complete text messages, in order
  std::vector<std::string> pingPayloads;  // to be answered with pongs, in order
  FrameStreamState state = FrameStreamState::Open;
};

// The largest frame payload, and the largest message assembled from fragments,
// that a client may send.
inline constexpr uint64_t kMaxClientMessageBytes = 1048576;

// Consumes every complete client frame at the front of `client.inBuffer`,
// masked or not, keeping a fragmented message in `client.fragment` between
// calls. A frame that would take the message in progress past the bound is
// refused at its header. Buffers keep no more than 64 KiB of spare room once
// what they held is consumed. Sends nothing and leaves `client.dead` alone:
// the caller answers pings and closes, and drops the client, as `parsed` says.
void parseFrames(WsClient& client, ParsedFrames& parsed);

}  // namespace tvx
