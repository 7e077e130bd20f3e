#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/worker_thread.h"
#include "ws/allowed_origins.h"
#include "ws/origins_file.h"
#include "ws/ws_callbacks.h"

namespace tvx {

struct WsServerState;

// The loopback WebSocket server (RFC 6455, text messages only) on 127.0.0.1
// and ::1 (127.0.0.1 alone on a machine without IPv6). One thread serves
// every client and makes every send; any thread may broadcast or send, which
// only queues the frame and wakes that thread (a broadcast once, for that
// thread to hand to every client's queue: shared, not copied). A client that
// owes more than kMaxOwedBytes is dropped.
//
// Lock: the state's `lock` (see WsServerState). It is never held while the
// greeting provider or the message handler runs, so both may send, broadcast
// and take the bridge's locks, nor across a client's send.
class WsServer {
 public:
  // Admits the web pages the module was built for and those the trader lists
  // in allowed_origins.txt in the application-data folder.
  WsServer();
  // Admits the web pages of `rule` and those listed in the file at
  // `originsFilePath` (see originAdmitted), which each start reads again.
  WsServer(OriginRule rule, std::string originsFilePath);
  // Stops the server.
  ~WsServer();
  WsServer(const WsServer&) = delete;
  WsServer& operator=(const WsServer&) = delete;

  // Listens on `port` and starts the server thread. `error` is cleared, and on
  // failure says why; "port N is already in use" when another socket holds it
  // on 127.0.0.1 or on ::1.
  bool start(uint16_t port, std::string& error);

  // Ends the server thread, sends every client what it owes and a close with
  // 1001 as far as its socket takes them at once, closes every socket; the
  // port is free again when it returns. A thread that has not
  // ended within 3 s (stuck in a callback) is left to end on its own.
  // Not from the server thread: it waits for that thread.
  void stop();

  bool isRunning() const;
  // Clients that completed the handshake and have not been dropped.
  int openClientCount() const;

  // One text frame, encoded once, to every open client while running.
  // A study call gathers its frames in a BroadcastBatch instead.
  void broadcastText(const std::string& text);
  // One text frame to the client with that id, if it is still connected.
  void sendText(ClientId clientId, const std::string& text);

  // Module unload: tells the thread to end and closes the listening sockets,
  // without taking the lock or waiting, and leaves everything else in place.
  void abandonForUnload();

  // Assigned while the server is stopped; each start hands copies to its thread.
  GreetingProvider greetingProvider;
  MessageHandler messageHandler;

 private:
  friend class BroadcastBatch;
  // Frames laid end to end, queued once for the open clients while running.
  void broadcastFrames(const std::shared_ptr<const std::string>& frames);

  const OriginRule builtInOrigins_;
  OriginsFile originsFile_;  // start only
  std::shared_ptr<WsServerState> state_;
  WorkerThread thread_;  // start and stop only
};

}  // namespace tvx
