/*
 * Plays the host on POSIX systems. dlopen loads the module and its three exports are looked up by
 * name. One waiting thread turns Ctrl-C or SIGTERM into an atomic flag. With no native windows,
 * pumping messages is a plain sleep.
 */
#include <dlfcn.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <thread>

#include "host_platform.h"

namespace hostsim {
namespace {

// Set by the signal-waiting thread and read by the run loop on another thread, hence atomic;
// nothing clears it once set.
std::atomic<bool> stopFlag{false};

}  // namespace

std::string defaultModulePath(const char* argv0) {
  std::string path = argv0;
  // With no slash, as for argv0 "hostsim", the module is looked for in "."; "build/hostsim" gives
  // "build/libtervanix.so".
  size_t slash = path.rfind('/');
  return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) +
         "/libtervanix.so";
}

bool loadModule(const std::string& path, ModuleExports& exports, std::string& error) {
  // RTLD_NOW resolves every symbol now, so a module with an unresolved symbol fails here rather
  // than at its first call.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* reason = dlerror();
    error = "cannot load module " + path + ": " + (reason ? reason : "unknown error");
    return false;
  }
  exports.handle = module;
  exports.dllName = reinterpret_cast<TvxDllNameFunction>(dlsym(module, "scdll_DLLName"));
  exports.dllVersion = reinterpret_cast<TvxDllVersionFunction>(dlsym(module, "scdll_DLLVersion"));
  exports.study = reinterpret_cast<TvxStudyFunction>(dlsym(module, "scsf_TervanixBridge"));
  if (!exports.dllName || !exports.dllVersion || !exports.study) {
    error = "module " + path + " lacks scdll_DLLName, scdll_DLLVersion or scsf_TervanixBridge";
    return false;
  }
  return true;
}

// Ctrl-C and SIGTERM are blocked on every thread (the module's threads inherit
// the mask) and taken by one thread that waits for them, rather than caught
// by a handler that could run on any thread at any moment.
void unloadModule(ModuleExports& exports) {
  if (exports.handle != nullptr)
    dlclose(exports.handle);
  exports = ModuleExports();
}

void installStopHandler() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Blocking must come before any other thread exists, and sigwait needs the signals blocked in
  // the waiting thread, which inherits this mask.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::thread([stopSignals] {
    for (;;) {
      int signalNumber = 0;
      if (sigwait(&stopSignals, &signalNumber) == 0)
        stopFlag.store(true);
    }
  }).detach();
}

bool stopRequested() {
  return stopFlag.load();
}

void pumpMessagesFor(int milliseconds) {
  // 1500 ms becomes {1 s, 500000000 ns}; nanosleep writes the time left back into wait, so a sleep
  // cut short resumes for the remainder unless a stop was asked for.
  timespec wait{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) != 0 && !stopRequested()) {
  }
}

void* createChartWindow(int, const std::string&) {
  return nullptr;
}

void destroyChartWindow(void*) {}

}  // namespace hostsim
