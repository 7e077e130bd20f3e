#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/socket_io.h"
#include "base/wake_signal.h"
#include "ws/kept_broadcasts.h"
#include "ws/ws_client.h"

namespace tvx {

// A warning told the first time, then at most once a minute.
struct MinuteThrottle {
  bool told = false;
  uint32_t lastTick = 0;

  // True when the warning may be told now; it is then counted as told.
  bool allows(uint32_t tick) {
    if (told && tick - lastTick <= 60000)
      return false;
    told = true;
    lastTick = tick;
    return true;
  }
};

// What the server object and its thread share. The thread holds a share of it,
// so a thread that outlives stop's wait never reads freed memory.
struct WsServerState {
  // Guards every field below that is not atomic, and every field of every client.
  // Held across log posts and the wake-up, never across a client's send, a
  // callback, a wait or any other lock of the module: a broadcast from the
  // study thread only queues, so it never waits for a client's socket.
  std::mutex lock;

  // The run whose thread may go on; 0 asks every server thread to end. A
  // thread compares it with its own run number, so a thread that was given up
  // on never mistakes a later run's sockets and clients for its own.
  // Atomic so that module unload can signal without the lock.
  std::atomic<uint32_t> activeRun{0};
  // Atomic because module unload closes them without the lock.
  std::atomic<SocketHandle> listenSocketV4{kInvalidSocket};
  std::atomic<SocketHandle> listenSocketV6{kInvalidSocket};

  bool running = false;
  uint32_t runCount = 0;
  ClientId nextClientId = 1;        // never reset: numbering goes on across stop and start
  uint32_t dropCount = 0;           // clients dropped for what they owed or a failed send
  uint32_t lastDropLogTick = 0;     // tick of the last drop warning
  MinuteThrottle limitRefusalLog;   // connections refused past the limit
  MinuteThrottle originRefusalLog;  // handshakes refused for their origin
  std::vector<std::unique_ptr<WsClient>> clients;  // in accept order
  // Broadcasts made and not yet numbered and queued for the clients: a
  // broadcast only appends here, so a study call costs the same however many
  // clients there are and whether any follow the sequence. See
  // handOutBroadcasts for when they reach the clients' queues.
  std::vector<OutgoingQueue::Chunk> pendingBroadcasts;
  size_t pendingBroadcastBytes = 0;
  // Every broadcast made while running, numbered as it is handed out (in the
  // order made); the recent ones kept for the clients that come back for what
  // they missed, even with nobody connected. Kept across stop and start, so a
  // port change loses nobody's place.
  KeptBroadcasts kept{makeEpoch()};
  // Wakes the server thread to send what was queued. Raised once until the
  // thread clears it, so a burst of broadcasts costs one wake-up.
  WakeSignal wake;
  bool wakeRaised = false;

  // Lock held. Tells the server thread that queues have something to send.
  void wakeServerThread() {
    if (wakeRaised || !wake.isOpen())
      return;
    wakeRaised = true;
    wake.raise();
  }

  // Lock held.
  WsClient* findClient(ClientId id) const {
    for (const auto& client : clients) {
      if (client->id == id)
        return client.get();
    }
    return nullptr;
  }

  WsClient* findClientBySocket(SocketHandle socket) const {
    for (const auto& client : clients) {
      if (client->socket == socket)
        return client.get();
    }
    return nullptr;
  }
};

}  // namespace tvx
