#pragma once

#include <string>
#include <vector>

#include "auth/auth_types.h"
#include "bridge/feed.h"

namespace tvx {

class Bridge;

// What the window shows, copied out of the bridge so that composing the texts
// and talking to the window system happen with no lock held.
struct WindowSnapshot {
  AuthState authState = AuthState::NotSignedIn;
  std::string email;  // the signed-in account's, unmasked
  std::string authMessage;
  bool serverRunning = false;
  int openClients = 0;
  std::vector<Feed> feeds;  // in symbol order, hosts with the primary first
  std::string lastError;
};

// Each read takes its owner's lock alone and lets it go before the next, so
// the window never holds two locks, nor any across a window call.
// Study thread: lastError is written there and read without a lock.
WindowSnapshot readWindowSnapshot(Bridge& bridge);

}  // namespace tvx
