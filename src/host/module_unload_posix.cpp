#include "bridge/bridge.h"

// Runs when the library is unloaded or the process exits without last calls.
__attribute__((destructor)) static void tervanixModuleUnload() {
  tvx::onModuleUnload();
}
