#include "ws/client_send.h"

#include <vector>

#include "base/clock.h"
#include "base/log_queue.h"
#include "base/text.h"
#include "ws/frame_encoding.h"

namespace tvx {
namespace {

constexpr uint32_t kDropLogIntervalMs = 60000;
// Spans handed to one send: enough to take many batches in one call when a
// client fell behind, few enough to keep the span list small.
constexpr size_t kSpansPerSend = 64;
// Broadcasts the server thread has not handed out yet. It does so on every
// pass, so they pass this only while it is held (in a callback) or starved;
// they are then handed out by whoever broadcasts, and the clients' own bound
// applies, so a held thread never lets memory grow past it.
constexpr size_t kMaxPendingBytes = 1024 * 1024;
// A pass hands out a few broadcasts; a list grown longer while the thread was
// held gives its memory back once handed out.
constexpr size_t kKeptPendingEntries = 64;
// With no client to send to, the server thread is not woken for each
// broadcast but finds them on its next pass; past this it is woken, so that
// numbering them rarely falls to the study thread at the 1 MiB bound.
constexpr size_t kWakeWithoutClientsBytes = 256 * 1024;

// Queue entries that replays may hold at once, over all clients. A replay
// shares the kept chunks, but not the entries that hold them: 256 local
// clients resuming a full minute of small broadcasts and never reading would
// otherwise hold hundreds of MiB of them. 4 MiB of entries, room for two
// replays of all that can be kept.
constexpr size_t kMaxReplayChunks = 256 * 1024;

// A replay gives the client's queue two entries a broadcast: its frames and its number.
size_t replayChunksAfter(const KeptBroadcasts& kept, uint64_t seq) {
  return 2 * static_cast<size_t>(kept.newest() - seq);
}

size_t chunksBeingReplayed(const WsServerState& state) {
  size_t chunks = 0;
  for (const auto& client : state.clients) {
    if (!client->dead && client->outgoing.takenBytes() < client->replayEndsAt)
      chunks += client->replayChunks;
  }
  return chunks;
}

// Lock held. Why the client cannot be given what it missed, if it cannot.
ResumeRefusal refusalFor(const WsServerState& state, const ResumeRequest& request) {
  if (request.kind == ResumeRequest::Kind::Malformed)
    return ResumeRefusal::Malformed;
  if (request.kind != ResumeRequest::Kind::After)
    return ResumeRefusal::None;
  const ResumeRefusal refusal = state.kept.checkResume(request.epoch, request.seq);
  if (refusal != ResumeRefusal::None)
    return refusal;
  const size_t replayChunks = replayChunksAfter(state.kept, request.seq);
  if (replayChunks > 0 && chunksBeingReplayed(state) + replayChunks > kMaxReplayChunks)
    return ResumeRefusal::Busy;
  return ResumeRefusal::None;
}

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

void drop(WsServerState& state, WsClient& client, int error) {
  client.dead = true;
  client.outgoing.clear();
  countDrop(state, client.id, error);
}

void appendBroadcast(WsClient& client, const NumberedBroadcast& broadcast) {
  client.outgoing.appendShared(broadcast.frames);
  if (client.followsSequence)
    client.outgoing.appendShared(broadcast.seqFrame);
}

// Lock held: the bound is checked after the bytes are queued, so a client is
// dropped by the first message that takes it past the bound.
void dropIfOwingTooMuch(WsServerState& state, WsClient& client) {
  if (client.outgoing.owedBytes() > kMaxOwedBytes)
    drop(state, client, 0);
}

}  // namespace

void queueBroadcast(WsServerState& state, const OutgoingQueue::Chunk& bytes) {
  state.pendingBroadcasts.push_back(bytes);
  state.pendingBroadcastBytes += bytes->size();
  if (state.pendingBroadcastBytes > kMaxPendingBytes)
    handOutBroadcasts(state);
  // Also after a drop: the server thread closes the dropped at once.
  if (!state.clients.empty() || state.pendingBroadcastBytes > kWakeWithoutClientsBytes)
    state.wakeServerThread();
}

void queueOwn(WsServerState& state, WsClient& client, const std::string& bytes) {
  handOutBroadcasts(state);
  if (client.dead || client.closing)
    return;
  client.outgoing.appendOwn(bytes);
  dropIfOwingTooMuch(state, client);
  state.wakeServerThread();
}

void handOutBroadcasts(WsServerState& state) {
  if (state.pendingBroadcasts.empty())
    return;
  const uint32_t tick = clock().tickMillis();
  for (OutgoingQueue::Chunk& bytes : state.pendingBroadcasts) {
    const NumberedBroadcast broadcast = state.kept.add(std::move(bytes), tick);
    for (const auto& client : state.clients) {
      if (!client->takesMessages())
        continue;
      appendBroadcast(*client, broadcast);
      dropIfOwingTooMuch(state, *client);
    }
  }
  state.pendingBroadcasts.clear();
  if (state.pendingBroadcasts.capacity() > kKeptPendingEntries)
    std::vector<OutgoingQueue::Chunk>().swap(state.pendingBroadcasts);
  state.pendingBroadcastBytes = 0;
}

void startSequence(WsServerState& state, WsClient& client, const ResumeRequest& request) {
  if (request.kind == ResumeRequest::Kind::None)
    return;
  client.followsSequence = true;
  KeptBroadcasts& kept = state.kept;
  kept.forgetExpired(clock().tickMillis());
  const ResumeRefusal refusal = refusalFor(state, request);
  const unsigned long long newest = kept.newest();
  if (refusal != ResumeRefusal::None) {
    client.outgoing.appendOwn(encodeFrame(
        kOpText, formatString("{\"type\":\"resumeFailed\",\"reason\":\"%s\",\"epoch\":\"%s\","
                              "\"seq\":%llu}",
                              resumeRefusalText(refusal), kept.epoch().c_str(), newest)));
    return;
  }
  client.outgoing.appendOwn(
      encodeFrame(kOpText, formatString("{\"type\":\"resume\",\"epoch\":\"%s\",\"seq\":%llu}",
                                        kept.epoch().c_str(), newest)));
  if (request.kind == ResumeRequest::Kind::After) {
    kept.forEachAfter(request.seq, [&client](const NumberedBroadcast& missed) {
      appendBroadcast(client, missed);
    });
    client.replayChunks = replayChunksAfter(kept, request.seq);
    client.replayEndsAt = client.outgoing.takenBytes() + client.outgoing.owedBytes();
  }
  // The kept broadcasts are bounded below what a client may owe, so this
  // drops nobody; the rule is the same for every byte queued. No wake-up:
  // the server thread, which opened the client, sends later in this pass.
  dropIfOwingTooMuch(state, client);
}

bool sendReplyNow(WsServerState& state, WsClient& client, const std::string& bytes) {
  int error = 0;
  const long sent = sendSome(client.socket, bytes.data(), bytes.size(), error);
  if (sent >= 0 && static_cast<size_t>(sent) == bytes.size())
    return true;
  drop(state, client, sent < 0 ? error : 0);
  return false;
}

bool sendOwed(std::unique_lock<std::mutex>& held, WsServerState& state, WsClient& client,
              uint32_t run) {
  client.sendBlocked = false;
  std::vector<SendSpan> spans;
  std::vector<OutgoingQueue::Chunk> hold;
  while (!client.dead && !client.awaitingGreeting && !client.outgoing.empty()) {
    client.outgoing.peek(kSpansPerSend, spans, hold);
    size_t offered = 0;
    for (const SendSpan& span : spans)
      offered += span.size;
    const SocketHandle socket = client.socket;
    const ClientId id = client.id;
    held.unlock();
    // Only this thread sends and removes clients, so the socket stays the
    // client's; `hold` keeps the bytes alive if the client is dropped meanwhile.
    int error = 0;
    const long sent = sendGathered(socket, spans.data(), spans.size(), error);
    held.lock();
    // A stop that gave up waiting for this thread may have freed the client:
    // looked up, not trusted. One that is still there has what went out
    // counted even when its run ended meanwhile, since stop sends what is left
    // owed, and bytes sent twice would reach it as a repeated or broken frame.
    if (state.findClient(id) != &client)
      return false;
    if (sent > 0 && !client.dead)
      client.outgoing.consume(static_cast<size_t>(sent));
    if (state.activeRun.load() != run)
      return false;
    if (client.dead)
      return true;
    if (sent < 0) {
      if (isWouldBlock(error))
        client.sendBlocked = true;
      else
        drop(state, client, error);
      return true;
    }
    if (static_cast<size_t>(sent) < offered) {
      client.sendBlocked = true;
      return true;
    }
  }
  return true;
}

void sendClosingWords(WsClient& client, uint16_t code) {
  if (client.dead)
    return;
  // Its greeting was never made; what waits behind it must not go first.
  if (client.awaitingGreeting)
    client.outgoing.clear();
  // One that sent a close has its answer queued already.
  if (!client.closing)
    client.outgoing.appendOwn(encodeCloseFrame(code));
  std::vector<SendSpan> spans;
  std::vector<OutgoingQueue::Chunk> hold;
  while (!client.outgoing.empty()) {
    client.outgoing.peek(kSpansPerSend, spans, hold);
    int error = 0;
    const long sent = sendGathered(client.socket, spans.data(), spans.size(), error);
    if (sent <= 0)
      return;
    client.outgoing.consume(static_cast<size_t>(sent));
  }
}

}  // namespace tvx
