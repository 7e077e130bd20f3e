#include "ui/window_snapshot.h"

#include "bridge/bridge.h"

namespace tvx {

WindowSnapshot readWindowSnapshot(Bridge& bridge) {
  WindowSnapshot snapshot;
  snapshot.authState = bridge.signIn.state();
  if (snapshot.authState == AuthState::SignedIn)
    snapshot.email = bridge.signIn.email();
  snapshot.authMessage = bridge.signIn.message();
  snapshot.serverRunning = bridge.server.isRunning();
  snapshot.openClients = bridge.server.openClientCount();
  snapshot.feeds = bridge.feeds.snapshotFeeds();
  snapshot.lastError = bridge.lastError;
  return snapshot;
}

}  // namespace tvx
