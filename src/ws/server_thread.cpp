#include "ws/server_thread.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/log_queue.h"
#include "base/outside_text.h"
#include "base/text.h"
#include "ws/client_send.h"
#include "ws/frame_encoding.h"
#include "ws/frame_parser.h"
#include "ws/handshake.h"

namespace tvx {
namespace {

constexpr uint32_t kWaitMs = 200;
constexpr auto kRetryAfterFailedWait = std::chrono::milliseconds(50);
constexpr size_t kReceiveBytes = 8192;
// Any program on the machine, and any page in the trader's browser, can open
// connections. The limit bounds what they cost the host's process (a socket
// and a buffer of at most 16 KiB before the handshake, 1 MiB after); the
// deadline frees the places of those that never finish a handshake.
constexpr size_t kMaxConnections = 256;
constexpr uint32_t kHandshakeDeadlineMs = 10000;
constexpr size_t kReadPauseOwedBytes = 64 * 1024;

bool goesOn(const ServerRun& run) {
  return run.state->activeRun.load() == run.number;
}

// Takes every connection the listener holds (at most the limit's worth a
// pass): one a pass would let a burst of connections keep the backlog full,
// and the real app's connect would wait behind it for the system's retries.
void acceptPending(const ServerRun& run, SocketHandle listener, std::vector<ClientId>& accepted) {
  accepted.clear();
  for (size_t i = 0; i < kMaxConnections; ++i) {
    // Under the lock and only while the run goes on: stop closes the listeners
    // under the lock, and the number of a closed one may already belong to
    // another socket of the process. One accept a hold, so a burst of
    // connections never keeps a broadcast waiting for more than one call.
    std::lock_guard<std::mutex> hold(run.state->lock);
    WsServerState& state = *run.state;
    if (!goesOn(run))
      break;
    const SocketHandle socket = acceptClient(listener);
    if (socket == kInvalidSocket)
      break;
    if (state.clients.size() >= kMaxConnections) {
      closeSocket(socket);
      if (state.limitRefusalLog.allows(clock().tickMillis())) {
        postLog(kLogWarning,
                formatString("Tervanix Bridge: too many connections (%u); refusing new ones",
                             static_cast<unsigned>(kMaxConnections)));
      }
      continue;
    }
    auto client = std::make_unique<WsClient>();
    client->socket = socket;
    client->acceptedTick = clock().tickMillis();
    client->id = state.nextClientId++;
    accepted.push_back(client->id);
    state.clients.push_back(std::move(client));
  }
  for (ClientId id : accepted) {
    postClientLog(kLogInfo, formatString("Tervanix Bridge: client %llu connected",
                                         static_cast<unsigned long long>(id)));
  }
}

// The client was opened awaiting its greeting: what was queued for it since
// waits behind the greeting, which is made now, with no lock held, from the
// bridge's state as it is after the client began to receive broadcasts. The
// greeting and the announcements queued behind it thus tell the client every
// change, at worst one twice.
void sendGreeting(const ServerRun& run, ClientId id) {
  const std::string text = goesOn(run) ? run.greetingProvider() : std::string();
  std::lock_guard<std::mutex> hold(run.state->lock);
  if (!goesOn(run))
    return;
  WsClient* client = run.state->findClient(id);
  if (client == nullptr || !client->awaitingGreeting)
    return;
  client->awaitingGreeting = false;
  if (!client->dead && !text.empty())
    client->outgoing.putFirst(encodeFrame(kOpText, text));
}

// Lock held. Answers the upgrade request once it is complete; false while the
// client is not open (request incomplete, or the client was just dropped).
bool completeHandshake(const ServerRun& run, WsClient& client, size_t searchedBytes) {
  WsServerState& state = *run.state;
  std::string request;
  switch (takeHandshakeRequest(client.inBuffer, searchedBytes, request)) {
    case HandshakeProgress::Incomplete:
      return false;
    case HandshakeProgress::TooLarge:
      client.dead = true;
      return false;
    case HandshakeProgress::Complete:
      break;
  }
  const HandshakeReply reply = answerHandshake(request, run.origins);
  if (reply.originRefused && state.originRefusalLog.allows(clock().tickMillis())) {
    postLog(kLogWarning,
            formatString("Tervanix Bridge: refused a connection from the web page at %s "
                         "(origin not allowed); to allow it, add its origin as a line to %s",
                         escapeOutsideText(reply.origin).c_str(), run.originsFilePath.c_str()));
  }
  if (!sendReplyNow(state, client, reply.response) || !reply.accepted) {
    client.dead = true;
    return false;
  }
  handOutBroadcasts(state);
  client.open = true;
  client.awaitingGreeting = static_cast<bool>(run.greetingProvider);
  startSequence(state, client, reply.resume);
  return true;
}

// Lock held. Queues what the client's frames ask for and drops it on a
// protocol error; after a close it is closed once its reply is sent.
void answerFrames(WsServerState& state, WsClient& client, const ParsedFrames& parsed) {
  if (!parsed.pingPayloads.empty()) {
    std::string pongs;
    for (const std::string& payload : parsed.pingPayloads)
      appendFrame(pongs, kOpPong, payload);
    queueOwn(state, client, pongs);
  }
  switch (parsed.state) {
    case FrameStreamState::Open:
      break;
    case FrameStreamState::CloseReceived:
      queueOwn(state, client, encodeCloseFrame(1000));
      client.closing = true;
      break;
    case FrameStreamState::ProtocolError:
      client.dead = true;
      client.outgoing.clear();
      break;
  }
}

void readStep(const ServerRun& run, SocketHandle socket) {
  // A handler may have run long enough for stop to give up on this thread and
  // close the sockets, whose numbers the system may already have reused.
  if (!goesOn(run))
    return;
  char buffer[kReceiveBytes];
  int error = 0;
  // Without the lock: only this thread removes clients, so the handle stays
  // valid, and other threads can broadcast meanwhile.
  const long received = receiveSome(socket, buffer, sizeof buffer, error);
  ClientId id = 0;
  bool justOpened = false;
  ParsedFrames parsed;
  {
    std::lock_guard<std::mutex> hold(run.state->lock);
    WsServerState& state = *run.state;
    if (!goesOn(run))
      return;
    WsClient* client = state.findClientBySocket(socket);
    if (client == nullptr || client->dead)
      return;
    if (received == 0 || (received < 0 && !isWouldBlock(error))) {
      client->dead = true;
      return;
    }
    if (received < 0)
      return;
    const size_t searchedBytes = client->inBuffer.size();
    client->inBuffer.append(buffer, static_cast<size_t>(received));
    if (!client->open) {
      if (!completeHandshake(run, *client, searchedBytes))
        return;
      justOpened = true;
    }
    parseFrames(*client, parsed);
    answerFrames(state, *client, parsed);
    id = client->id;
  }
  // The greeting goes first, so it reaches the client before any reply to
  // messages that came in the same packet as the handshake.
  if (justOpened && run.greetingProvider)
    sendGreeting(run, id);
  for (const std::string& message : parsed.messages) {
    if (!run.messageHandler || !goesOn(run))
      return;
    run.messageHandler(*run.server, id, message);
  }
}

// Lock held. A client that owes more than this is not read until it catches
// up: what it sends (pings above all) only makes it owe more, and its own
// replies are bounded by this plus one read's worth.
WatchedSocket watchFor(const WsClient& client) {
  WatchedSocket watch{client.socket};
  watch.wantsRead = client.outgoing.owedBytes() <= kReadPauseOwedBytes;
  watch.wantsWrite = client.sendBlocked;
  return watch;
}

bool missedHandshakeDeadline(const WsClient& client, uint32_t tick) {
  return !client.open && tick - client.acceptedTick >= kHandshakeDeadlineMs;
}

// Closes the dead and closing clients, with a line each, and those whose
// handshake did not complete in time, without one: nobody was ever served
// there. Kept broadcasts past their time go too, so a feed that fell quiet
// gives their memory back.
void reap(const ServerRun& run) {
  std::lock_guard<std::mutex> hold(run.state->lock);
  if (!goesOn(run))
    return;
  const uint32_t tick = clock().tickMillis();
  run.state->kept.forgetExpired(tick);
  auto& clients = run.state->clients;
  for (auto it = clients.begin(); it != clients.end();) {
    WsClient& client = **it;
    const bool ended = client.dead || client.closing;
    const bool expired = !ended && missedHandshakeDeadline(client, tick);
    if (!ended && !expired) {
      ++it;
      continue;
    }
    if (ended) {
      postClientLog(kLogInfo, formatString("Tervanix Bridge: client %llu disconnected",
                                           static_cast<unsigned long long>(client.id)));
    }
    shutdownBoth(client.socket);
    closeSocket(client.socket);
    it = clients.erase(it);
  }
}

// Sends what the clients owe, each until its socket takes no more; a client
// whose socket filled up waits until it is reported writable.
void sendQueued(const ServerRun& run, const std::vector<WatchedSocket>& watched,
                size_t firstClient) {
  std::unique_lock<std::mutex> held(run.state->lock);
  if (!goesOn(run))
    return;
  handOutBroadcasts(*run.state);
  auto& clients = run.state->clients;
  // Only this thread adds and removes clients, and it removes them only when
  // reaping: the table keeps its order while the lock is released around each
  // send, and the clients watched this pass come first, in watch order.
  for (size_t i = 0; i < clients.size(); ++i) {
    WsClient& client = *clients[i];
    if (client.outgoing.empty())
      continue;
    const size_t watchedAt = firstClient + i;
    const bool writable = watchedAt < watched.size() && watched[watchedAt].writable;
    if (client.sendBlocked && !writable)
      continue;
    if (!sendOwed(held, *run.state, client, run.number))
      return;
  }
}

}  // namespace

void runServerThread(const ServerRun& run) {
  std::vector<WatchedSocket> watched;
  std::vector<ClientId> accepted;
  while (goesOn(run)) {
    SocketHandle listenerV4;
    SocketHandle listenerV6;
    // Every socket is watched on every pass, however many there are: a client
    // left out would not be served until others went away.
    watched.clear();
    {
      std::lock_guard<std::mutex> hold(run.state->lock);
      listenerV4 = run.state->listenSocketV4.load();
      listenerV6 = run.state->listenSocketV6.load();
      watched.push_back(WatchedSocket{run.state->wake.handle()});
      watched.push_back(WatchedSocket{listenerV4});
      if (listenerV6 != kInvalidSocket)
        watched.push_back(WatchedSocket{listenerV6});
      for (const auto& client : run.state->clients)
        watched.push_back(watchFor(*client));
    }
    if (listenerV4 == kInvalidSocket)
      return;
    const size_t firstClient = listenerV6 != kInvalidSocket ? 3 : 2;

    const int ready = waitSockets(watched, kWaitMs);
    if (!goesOn(run))
      return;
    if (ready < 0) {
      std::this_thread::sleep_for(kRetryAfterFailedWait);
      continue;
    }
    if (watched[0].readable) {
      // Cleared before the queues are looked at: a broadcast queued after
      // this raises it again, so none waits for the next pass.
      std::lock_guard<std::mutex> hold(run.state->lock);
      run.state->wake.clear();
      run.state->wakeRaised = false;
    }
    // Where a wait may miss pending connections, the listeners are tried on
    // every pass, readable or not (a non-blocking accept with nothing pending
    // costs one call): one left there would wait for the next connection.
    const bool tryListeners = !waitReportsPendingConnections();
    if (tryListeners || watched[1].readable)
      acceptPending(run, listenerV4, accepted);
    if (firstClient == 3 && (tryListeners || watched[2].readable))
      acceptPending(run, listenerV6, accepted);
    for (size_t i = firstClient; i < watched.size(); ++i) {
      if (watched[i].readable)
        readStep(run, watched[i].socket);
    }
    sendQueued(run, watched, firstClient);
    reap(run);
  }
}

}  // namespace tvx
