#pragma once

#include <cstddef>
#include <string>

namespace tvx {

class WsServer;

// The text frames one study call broadcasts, gathered so that each open client
// gets them in one send instead of one send per frame: the kernel's cost per
// send is most of what a broadcast takes from the caller's thread. A client
// reads the very bytes that one broadcastText per text would have given it, in
// the same order; the drop rule applies to the whole batch.
//
// It lives on one thread for the length of one call and holds no lock while
// gathering. It sends when it ends, and before a frame that would take it past
// kMaxBytes, so nothing waits past the call and no send is ever huge. Sends of
// the server's own (greeting, pong, close) go out whole before or after it,
// never inside: every send is made under the server's lock.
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
