#include <windows.h>

#include "bridge/bridge.h"

// The loader lock is held here: no thread may be waited for, so the bridge only
// stops listening and marks its status file inactive.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH) {
    tvx::onModuleUnload();
  }
  return TRUE;
}
