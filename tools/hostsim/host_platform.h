#pragma once

#include <string>

#include "host/study_interface.h"

// What differs between playing the host on Windows and on Linux.
namespace hostsim {

struct ModuleExports {
  TvxDllNameFunction dllName = nullptr;
  TvxDllVersionFunction dllVersion = nullptr;
  TvxStudyFunction study = nullptr;
  void* handle = nullptr;  // what loadModule got from the system
};

// The module built beside this executable.
std::string defaultModulePath(const char* argv0);

// Loads the module and finds its three exports; false with `error` set when
// the module or an export is missing.
bool loadModule(const std::string& path, ModuleExports& exports, std::string& error);
// Releases the module that loadModule loaded; its exports are gone after this.
void unloadModule(ModuleExports& exports);

// Ctrl-C and SIGTERM (console close on Windows) ask the run to end cleanly.
void installStopHandler();
bool stopRequested();

// Waits `milliseconds`, dispatching window messages meanwhile on Windows, the
// way the host's own message loop runs on the study thread.
void pumpMessagesFor(int milliseconds);

// A native window standing in for the chart (the bridge window's parent);
// nullptr where there are no native windows.
void* createChartWindow(int chartNumber, const std::string& symbol);
void destroyChartWindow(void* window);

}  // namespace hostsim
