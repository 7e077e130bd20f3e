#include "ws/broadcast_batch.h"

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
  server_.broadcastFrames(frames_);
  frames_.clear();  // keeps the capacity for the rest of the call
}

}  // namespace tvx
