#include <windows.h>

#include "bridge/bridge.h"
#include "ui/bridge_window.h"

// The loader lock is held here: no thread may be waited for, so the bridge only
// stops listening and marks its status file inactive. When the host frees the
// module (reserved is null) the window class goes too, if no window of it is
// left: the system would keep it until the process ends, with a procedure
// pointing into the freed image. At process exit (reserved not null) the
// system drops the classes itself and nothing more is touched.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH) {
    tvx::onModuleUnload();
    if (reserved == nullptr)
      tvx::releaseBridgeWindowClassAtUnload();
  }
  return TRUE;
}
