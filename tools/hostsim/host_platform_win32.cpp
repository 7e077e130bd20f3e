/*
 * Plays the host on Windows. LoadLibraryA and GetProcAddress find the module's three exports, and
 * a console control handler turns Ctrl-C or console close into an atomic stop flag. Chart windows
 * are hidden top-level windows whose messages pumpMessagesFor dispatches on the calling thread.
 */
#include <windows.h>

#include <atomic>

#include "host_platform.h"

namespace hostsim {
namespace {

std::atomic<bool> stopFlag{false};

// Runs on a thread the system creates for the event; returning TRUE marks the event handled, so
// the default handler does not end the process at once.
BOOL WINAPI onConsoleEvent(DWORD) {
  stopFlag.store(true);
  return TRUE;
}

const char kChartWindowClass[] = "TervanixHostsimChart";

}  // namespace

std::string defaultModulePath(const char* argv0) {
  std::string path = argv0;
  // Either separator ends the directory: "C:\x\hostsim.exe" gives "C:\x\Tervanix_64.dll".
  size_t slash = path.find_last_of("\\/");
  return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) +
         "\\Tervanix_64.dll";
}

bool loadModule(const std::string& path, ModuleExports& exports, std::string& error) {
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) {
    error = "cannot load module " + path + ": error " + std::to_string(GetLastError());
    return false;
  }
  exports.handle = module;
  // FARPROC goes through void* before the cast to the study's own function types.
  exports.dllName = reinterpret_cast<TvxDllNameFunction>(
      reinterpret_cast<void*>(GetProcAddress(module, "scdll_DLLName")));
  exports.dllVersion = reinterpret_cast<TvxDllVersionFunction>(
      reinterpret_cast<void*>(GetProcAddress(module, "scdll_DLLVersion")));
  exports.study = reinterpret_cast<TvxStudyFunction>(
      reinterpret_cast<void*>(GetProcAddress(module, "scsf_TervanixBridge")));
  if (!exports.dllName || !exports.dllVersion || !exports.study) {
    error = "module " + path + " lacks scdll_DLLName, scdll_DLLVersion or scsf_TervanixBridge";
    return false;
  }
  return true;
}

void unloadModule(ModuleExports& exports) {
  if (exports.handle != nullptr)
    FreeLibrary(static_cast<HMODULE>(exports.handle));
  exports = ModuleExports();
}

void installStopHandler() {
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

bool stopRequested() {
  return stopFlag.load();
}

void pumpMessagesFor(int milliseconds) {
  const DWORD start = GetTickCount();
  for (;;) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    // Unsigned subtraction keeps elapsed right across GetTickCount wrapping. With 100 ms asked and
    // 30 gone, the wait below lasts at most 70 ms, ending early when any input arrives so it can
    // be dispatched on the next pass.
    const DWORD elapsed = GetTickCount() - start;
    if (stopRequested() || elapsed >= static_cast<DWORD>(milliseconds))
      return;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(milliseconds) - elapsed,
                              QS_ALLINPUT);
  }
}

void* createChartWindow(int chartNumber, const std::string& symbol) {
  static bool registered = false;
  HINSTANCE instance = GetModuleHandleA(nullptr);
  // Registered once per process; if RegisterClassA fails the flag stays false and the next call
  // tries again.
  if (!registered) {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kChartWindowClass;
    registered = RegisterClassA(&windowClass) != 0;
  }
  std::string title = "hostsim chart " + std::to_string(chartNumber) + " " + symbol;
  // Without WS_VISIBLE the window exists as a parent but is not shown, and DefWindowProcA gives it
  // no behaviour of its own.
  return CreateWindowA(kChartWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                       CW_USEDEFAULT, 800, 600, nullptr, nullptr, instance, nullptr);
}

void destroyChartWindow(void* window) {
  if (window != nullptr)
    DestroyWindow(static_cast<HWND>(window));
}

}  // namespace hostsim
