#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "auth/auth_controller.h"
#include "bridge/feed_registry.h"
#include "ws/ws_server.h"

namespace tvx {

// The one object all charts share: created by the first chart that attaches,
// freed when the last one detaches.
//
// Threads: the study thread creates, pumps and frees it; the server thread and
// sign-in workers reach it through their callbacks; the loader thread touches it
// at unload. Locks: `lock` (chart count), the server's, the registry's and the
// sign-in controller's; no code holds two of them at once, and none is held
// across a host call, a window call, a network wait or a thread wait.
class Bridge {
 public:
  std::mutex lock;     // guards chartCount
  int chartCount = 0;  // guarded by lock
  WsServer server;
  FeedRegistry feeds;
  AuthController signIn;
  // Study thread only (and read at unload, when no study call runs).
  uint16_t port = 0;      // configured port; 0 until the first start attempt
  std::string lastError;  // last failed start or port change; empty after a clean start
};

// The current bridge, or nullptr while no chart is attached. Written only on the
// study thread; every operation of the module does nothing when it is null.
Bridge* currentBridge();

// A share of the current bridge for a thread that may outlive the study
// thread's hold on it (the server thread's callbacks). Study thread only.
std::weak_ptr<Bridge> currentBridgeShare();

// A chart-study instance joins: the first creates the bridge and starts the
// server on `port`; later ones only count, warning when their port differs.
void attachHost(uint16_t port);

// A chart-study instance leaves: the last one shuts everything down.
void detachHost();

// Work that must run on the study thread, once per study call: apply queued
// sign-in results, start a due refresh, announce feeds after a sign-in.
void pumpOnStudyCall();

// True when the server runs and the account is signed in.
bool canRelay();

// The module is being unloaded without last calls: stop listening and mark the
// status file inactive, without waiting for any thread or freeing anything.
void onModuleUnload();

}  // namespace tvx
