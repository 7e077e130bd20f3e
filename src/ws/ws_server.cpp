#include "ws/ws_server.h"

#include <memory>
#include <utility>

#include "base/files.h"
#include "base/log_queue.h"
#include "base/loopback_listener.h"
#include "base/text.h"
#include "ws/client_send.h"
#include "ws/frame_encoding.h"
#include "ws/server_thread.h"
#include "ws/ws_server_state.h"

namespace tvx {
namespace {

// The thread sees a stop within one 200 ms wait; only a callback that does not
// return keeps it longer.
constexpr uint32_t kThreadStopWaitMs = 3000;
constexpr int kListenBacklog = 16;

// The bridge looks for "already in use" in the error to explain a conflict.
std::string listenFailureText(const ListenFailure& failure, uint16_t port) {
  if (isAddressInUse(failure.code))
    return formatString("port %u is already in use", static_cast<unsigned>(port));
  return std::string(failure.call) + " failed: " + socketErrorText(failure.code);
}

void closeListener(std::atomic<SocketHandle>& listener) {
  const SocketHandle socket = listener.exchange(kInvalidSocket);
  if (socket == kInvalidSocket)
    return;
  // A socket that another thread is waiting on would otherwise go on
  // accepting until that wait ends; the shutdown stops it at once.
  shutdownBoth(socket);
  closeSocket(socket);
}

}  // namespace

WsServer::WsServer() : WsServer(builtInOriginRule(), appDataFilePath(kOriginsFileName)) {}

WsServer::WsServer(OriginRule rule, std::string originsFilePath)
    : builtInOrigins_(std::move(rule)),
      originsFile_(std::move(originsFilePath)),
      state_(std::make_shared<WsServerState>()) {}

WsServer::~WsServer() {
  stop();
}

bool WsServer::start(uint16_t port, std::string& error) {
  error.clear();
  // Read before the lock, so that a broadcast never waits for the disk.
  OriginRule origins = builtInOrigins_;
  const OriginList traderOrigins = originsFile_.read();
  origins.listed.insert(origins.listed.end(), traderOrigins.begin(), traderOrigins.end());
  std::lock_guard<std::mutex> hold(state_->lock);
  WsServerState& state = *state_;
  if (state.running) {
    error = "already running";
    return false;
  }
  if (!socketLibraryStart()) {
    error = "WSAStartup failed";
    return false;
  }
  ListenFailure failure;
  const SocketHandle listenerV4 = openLoopbackListener(IpFamily::V4, port, kListenBacklog, failure);
  if (listenerV4 == kInvalidSocket) {
    error = listenFailureText(failure, port);
    socketLibraryRelease();
    return false;
  }
  state.listenSocketV4.store(listenerV4);
  // ::1 as well, or no start at all: a client that resolves "localhost" to ::1
  // first would otherwise reach whoever holds it. Only a machine without IPv6
  // is served on 127.0.0.1 alone.
  const SocketHandle listenerV6 = openLoopbackListener(IpFamily::V6, port, kListenBacklog, failure);
  state.listenSocketV6.store(listenerV6);
  if (listenerV6 == kInvalidSocket && !isNoIpv6Failure(failure)) {
    error = listenFailureText(failure, port);
    closeListener(state.listenSocketV4);
    socketLibraryRelease();
    return false;
  }
  int wakeError = 0;
  if (!state.wake.open(wakeError)) {
    error = "wake-up socket failed: " + socketErrorText(wakeError);
    closeListener(state.listenSocketV4);
    closeListener(state.listenSocketV6);
    socketLibraryRelease();
    return false;
  }
  state.wakeRaised = false;
  const uint32_t run = ++state.runCount;
  state.activeRun.store(run);
  ServerRun serverRun{
      state_, run, this, greetingProvider, messageHandler, std::move(origins), originsFile_.path()};
  if (!thread_.start([serverRun] { runServerThread(serverRun); })) {
    error = "CreateThread failed";
    state.activeRun.store(0);
    closeListener(state.listenSocketV4);
    closeListener(state.listenSocketV6);
    state.wake.close();
    socketLibraryRelease();
    return false;
  }
  state.running = true;
  postLog(kLogInfo,
          formatString("Tervanix Bridge: WebSocket server listening on ws://localhost:%u/",
                       static_cast<unsigned>(port)));
  return true;
}

void WsServer::stop() {
  WsServerState& state = *state_;
  {
    std::lock_guard<std::mutex> hold(state.lock);
    if (!state.running)
      return;
    state.running = false;
    state.activeRun.store(0);
    // Closed at once, so that a connection made while the thread is waited for
    // is refused rather than taken into the backlog and reset. The thread
    // accepts only under the lock and after checking its run, so it never
    // accepts on a number the system has meanwhile given to another socket.
    closeListener(state.listenSocketV4);
    closeListener(state.listenSocketV6);
  }
  // No lock while waiting: the thread takes it to finish its pass. A thread
  // still inside a callback is let go rather than killed (killing it could
  // leave a lock or the heap held in the host's process); it shares the state,
  // and it touches no socket once it sees that its run is over.
  if (!thread_.joinFor(kThreadStopWaitMs))
    thread_.detach();
  {
    std::lock_guard<std::mutex> hold(state.lock);
    handOutBroadcasts(state);
    for (const auto& client : state.clients) {
      sendClosingWords(*client, 1001);
      closeSocket(client->socket);
    }
    state.clients.clear();
    state.wake.close();
  }
  socketLibraryRelease();
  postLog(kLogInfo, "Tervanix Bridge: WebSocket server stopped");
}

bool WsServer::isRunning() const {
  std::lock_guard<std::mutex> hold(state_->lock);
  return state_->running;
}

int WsServer::openClientCount() const {
  std::lock_guard<std::mutex> hold(state_->lock);
  int count = 0;
  for (const auto& client : state_->clients) {
    if (client->open && !client->dead)
      ++count;
  }
  return count;
}

void WsServer::broadcastText(const std::string& text) {
  // Encoded once, before the lock, and the same bytes go to every client.
  broadcastFrames(std::make_shared<const std::string>(encodeFrame(kOpText, text)));
}

void WsServer::broadcastFrames(const std::shared_ptr<const std::string>& frames) {
  std::lock_guard<std::mutex> hold(state_->lock);
  // Made only while running: a client resuming across a stop is given the
  // broadcasts before and after it, and nothing was numbered between.
  if (state_->running)
    queueBroadcast(*state_, frames);
}

void WsServer::sendText(ClientId clientId, const std::string& text) {
  const std::string frame = encodeFrame(kOpText, text);
  std::lock_guard<std::mutex> hold(state_->lock);
  WsClient* client = state_->findClient(clientId);
  if (client != nullptr && client->takesMessages())
    queueOwn(*state_, *client, frame);
}

void WsServer::abandonForUnload() {
  state_->activeRun.store(0);
  closeListener(state_->listenSocketV4);
  closeListener(state_->listenSocketV6);
}

}  // namespace tvx
