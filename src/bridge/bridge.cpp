#include "bridge/bridge.h"

#include <atomic>
#include <memory>

#include "base/log_queue.h"
#include "base/text.h"
#include "bridge/feed_hosts.h"
#include "bridge/port_manager.h"
#include "bridge/status_file.h"
#include "tvx_version.h"
#include "ui/bridge_window.h"

namespace tvx {
namespace {

std::atomic<Bridge*> theBridge{nullptr};
// The study thread's share of the bridge. A server thread that stop gave up on
// while it was inside a callback holds another share for the length of that
// callback, so the bridge is freed by whichever lets go last. Never destroyed:
// at process exit without last calls the unload runs after the module's static
// objects are gone, and must still find the bridge (whose threads still run).
std::shared_ptr<Bridge>& ownedBridge() {
  static std::shared_ptr<Bridge>& owner = *new std::shared_ptr<Bridge>();
  return owner;
}

void shutDown(Bridge* bridge) {
  destroyBridgeWindow();
  const uint16_t port = bridge->port;
  bridge->server.stop();
  bridge->signIn.requestCancel();
  bridge->signIn.stopWorker();
  // After a failed start the port, and so the file, may be the desktop app's.
  if (port != 0 && bridge->lastError.empty()) {
    writeStatusFile(port, false);
  }
  // Unpublish before letting go, so no late reader can see a dangling
  // pointer. A server thread still inside a callback holds a share and frees
  // the bridge when it returns; nothing else runs on it by then.
  theBridge.store(nullptr, std::memory_order_release);
  ownedBridge().reset();
  postLog(kLogInfo, "Tervanix Bridge: shut down (last chart removed)");
}

}  // namespace

Bridge* currentBridge() {
  return theBridge.load(std::memory_order_acquire);
}

std::weak_ptr<Bridge> currentBridgeShare() {
  return ownedBridge();
}

void attachHost(uint16_t port) {
  if (Bridge* bridge = currentBridge()) {
    std::lock_guard<std::mutex> hold(bridge->lock);
    ++bridge->chartCount;
    if (bridge->port != 0 && bridge->port != port) {
      postLog(kLogWarning,
              formatString("Tervanix Bridge: port already fixed at %u by another chart; ignoring "
                           "this chart's port input (%u). Use the Tervanix Bridge window to "
                           "change it.",
                           static_cast<unsigned>(bridge->port), static_cast<unsigned>(port)));
    }
    return;
  }
  ownedBridge() = std::make_shared<Bridge>();
  Bridge* bridge = ownedBridge().get();
  bridge->chartCount = 1;
  theBridge.store(bridge, std::memory_order_release);
  postLog(kLogInfo, "Tervanix Bridge v" TVX_VERSION " loaded");
  std::string error;
  if (!startServer(port, error)) {
    bridge->port = port;
    bridge->lastError = error;
    postLog(kLogError, "Tervanix Bridge: " + error);
  }
  bridge->signIn.restoreSignIn();
}

void detachHost() {
  Bridge* bridge = currentBridge();
  if (bridge == nullptr)
    return;
  int remaining;
  {
    std::lock_guard<std::mutex> hold(bridge->lock);
    remaining = --bridge->chartCount;
  }
  if (remaining >= 1)
    return;
  shutDown(bridge);
}

void pumpOnStudyCall() {
  Bridge* bridge = currentBridge();
  if (bridge == nullptr)
    return;
  for (const AuthResult& result : bridge->signIn.takeResults()) {
    bridge->signIn.applyResult(result);
  }
  bridge->signIn.maybeStartRefresh();
  if (bridge->signIn.takeAnnouncePending()) {
    if (bridge->server.isRunning())
      announceAllFeeds(*bridge);
    else
      bridge->feeds.takeAnnouncement();  // no client holds a feed; later ones get the list
  }
}

bool canRelay() {
  Bridge* bridge = currentBridge();
  return bridge != nullptr && bridge->server.isRunning() && bridge->signIn.isSignedIn();
}

void onModuleUnload() {
  Bridge* bridge = currentBridge();
  if (bridge == nullptr)
    return;
  bridge->server.abandonForUnload();
  if (bridge->port != 0 && bridge->lastError.empty()) {
    writeStatusFile(bridge->port, false);
  }
}

}  // namespace tvx
