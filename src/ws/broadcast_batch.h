#pragma once

#include <cstddef>
#include <string>

namespace tvx {

class WsServer;

// The text frames one study call broadcasts, gathered so that they are queued
// once, as one chunk every client's queue shares, and the server thread is
// woken once: the caller's thread makes no send. A client reads the very
// bytes that one broadcastText per text would have given it, in the same order.
//
// It lives on one thread for the length of one call and holds no lock while
// gathering. It hands its frames over when it ends, and before a frame that
// would take it past kMaxBytes, so nothing waits past the call and no chunk is
// huge. The server's own frames (greeting, pong, close) are queued whole
// before or after it, never inside.
class BroadcastBatch {
 public:
  static constexpr size_t kMaxBytes = 256 * 1024;

  explicit BroadcastBatch(WsServer& server);
  // Sends what is gathered.
  ~BroadcastBatch();
  BroadcastBatch(const BroadcastBatch&) = delete;
  BroadcastBatch& operator=(const BroadcastBatch&) = delete;

  // Adds one text frame. A frame larger than kMaxBytes goes in a batch of its own.
  void addText(const std::string& text);

  // Bytes gathered and not yet sent.
  size_t pendingBytes() const { return frames_.size(); }

 private:
  void send();

  WsServer& server_;
  std::string frames_;
};

}  // namespace tvx
