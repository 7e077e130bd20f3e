#include "ws/client_send.h"

#include <algorithm>
#include <climits>

#include "base/clock.h"
#include "base/log_queue.h"
#include "base/text.h"
#include "ws/frame_encoding.h"

namespace tvx {
namespace {

constexpr uint32_t kDropLogIntervalMs = 60000;

void countDrop(WsServerState& state, ClientId id, int error) {
  const uint32_t tick = clock().tickMillis();
  ++state.dropCount;
  // The first drop is always told: measured from a last-log tick of 0, it
  // would stay silent whenever the tick count itself is under a minute.
  if (state.dropCount != 1 && tick - state.lastDropLogTick <= kDropLogIntervalMs)
    return;
  state.lastDropLogTick = tick;
  const std::string reason = error != 0 ? socketErrorText(error) : "incomplete";
  postLog(kLogWarning,
          formatString("Tervanix Bridge: dropped client %llu (send %s); %u drops so far",
                       static_cast<unsigned long long>(id), reason.c_str(),
                       static_cast<unsigned>(state.dropCount)));
}

}  // namespace

bool sendRaw(WsServerState& state, WsClient& client, const std::string& bytes) {
  if (client.dead)
    return false;
  // Winsock counts in int; a longer frame goes out short and is a drop.
  const size_t length = std::min<size_t>(bytes.size(), INT_MAX);
  int error = 0;
  const long sent = sendSome(client.socket, bytes.data(), length, error);
  if (sent >= 0 && static_cast<size_t>(sent) == bytes.size())
    return true;
  client.dead = true;
  countDrop(state, client.id, sent < 0 ? error : 0);
  return false;
}

void sendClose(WsServerState& state, WsClient& client, uint16_t code) {
  sendRaw(state, client, encodeCloseFrame(code));
}

}  // namespace tvx
