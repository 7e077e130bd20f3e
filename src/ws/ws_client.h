#pragma once

#include <cstdint>
#include <string>

#include "base/socket_io.h"
#include "ws/outgoing_queue.h"

namespace tvx {

// Number of an accepted connection: from 1 upward, never reused while the
// server object exists.
using ClientId = uint64_t;

// One connection. Every field is guarded by the server's lock.
struct WsClient {
  SocketHandle socket = kInvalidSocket;
  ClientId id = 0;
  uint32_t acceptedTick = 0;  // the handshake must complete within 10 s of it
  bool open = false;          // the handshake completed
  // Open, but its greeting is still being made: what is queued meanwhile waits
  // behind it, so the greeting is always the first message a client reads.
  bool awaitingGreeting = false;
  // It asked for the sequence: each broadcast is followed by its number.
  bool followsSequence = false;
  // Its replay of what it missed is in its queue until the socket has taken
  // this much; the queue holds replayChunks entries for it meanwhile.
  uint64_t replayEndsAt = 0;
  size_t replayChunks = 0;
  bool closing = false;      // a close frame is queued last: sent what it can, then closed
  bool dead = false;         // sent nothing more; closed and removed at the next reaping
  bool sendBlocked = false;  // its socket took less than was offered; wait until writable
  std::string inBuffer;      // received bytes not yet consumed
  std::string fragment;      // payload of a fragmented message being assembled
  int fragmentOpcode = 0;    // 0 none, 1 text, 2 binary (collected, then discarded)
  OutgoingQueue outgoing;    // what it is owed, sent by the server thread

  // Broadcasts and replies are queued for it.
  bool takesMessages() const { return open && !closing && !dead; }
};

}  // namespace tvx
