#include "ui/window_snapshot.h"

#include "bridge/bridge.h"

namespace tvx {

WindowSnapshot readWindowSnapshot(Bridge& bridge) {
  WindowSnapshot snapshot;
  // A sign-in that ran out unrenewed is shown as what it is now, even when
  // no study call has come since.
  bridge.signIn.noteExpiry();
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
