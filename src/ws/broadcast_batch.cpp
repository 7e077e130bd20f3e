#include "ws/broadcast_batch.h"

#include <memory>
#include <utility>

#include "ws/frame_encoding.h"
#include "ws/ws_server.h"

namespace tvx {

BroadcastBatch::BroadcastBatch(WsServer& server) : server_(server) {}

BroadcastBatch::~BroadcastBatch() {
  send();
}

void BroadcastBatch::addText(const std::string& text) {
  const size_t frameBytes = frameHeaderBytes(text.size()) + text.size();
  if (frames_.size() + frameBytes > kMaxBytes)
    send();
  appendFrame(frames_, kOpText, text);
}

void BroadcastBatch::send() {
  // A call that relayed nothing takes no lock.
  if (frames_.empty())
    return;
  // Every client's queue shares these bytes until its socket has taken them.
  server_.broadcastFrames(std::make_shared<const std::string>(std::move(frames_)));
  frames_.clear();
}

}  // namespace tvx
