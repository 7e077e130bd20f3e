// The built module (Tervanix_64.dll) loaded and freed in this process the way
// the charting platform does it, to check that its window class does not
// outlive it: the system keeps a module's classes until the process ends, and a
// class left behind carries a procedure address inside the freed image.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/credential_store.h"
#include "chart.h"
#include "host_platform.h"
#include "support/test_socket.h"
#include "support/thread_windows_win32.h"

namespace tvx {
namespace {

constexpr char kClassName[] = "TervanixBridgeForm";

// The module's path as CMake gave it (a path of the Linux file system under
// Wine, reached through its Z: drive).
std::string modulePath() {
  char path[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableA("TVX_MODULE", path, sizeof path);
  std::string result(path, length < sizeof path ? length : 0);
  if (!result.empty() && result[0] == '/') {
    result = "Z:" + result;
    for (char& c : result) {
      if (c == '/')
        c = '\\';
    }
  }
  return result;
}

bool classRegistered(HMODULE module) {
  WNDCLASSEXA found{};
  found.cbSize = sizeof found;
  return GetClassInfoExA(module, kClassName, &found) != 0;
}

bool stillLoaded(HMODULE module) {
  char name[MAX_PATH];
  return GetModuleFileNameA(module, name, sizeof name) != 0;
}

int bridgeWindowCount() {
  return static_cast<int>(test::threadWindowsOfClass(kClassName).size());
}

// The bridge window made on this thread, or null.
HWND findBridgeWindow() {
  const std::vector<HWND> windows = test::threadWindowsOfClass(kClassName);
  return windows.empty() ? nullptr : windows.front();
}

bool insideModule(HMODULE module, ULONG_PTR address) {
  const auto base = reinterpret_cast<ULONG_PTR>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  return address >= base && address < base + nt->OptionalHeader.SizeOfImage;
}

int foreignCalls = 0;
LRESULT CALLBACK foreignProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  ++foreignCalls;
  return DefWindowProcA(window, message, wParam, lParam);
}

class ModuleWindowClass : public ::testing::Test {
 protected:
  void SetUp() override {
    deleteCredentials();  // not signed in: no refresh worker keeps the module
    const std::string path = modulePath();
    ASSERT_FALSE(path.empty()) << "TVX_MODULE names the module";
    std::string error;
    ASSERT_TRUE(hostsim::loadModule(path, exports, error)) << error;
    module = static_cast<HMODULE>(exports.handle);
    options.symbol = "UNLD5";
    options.openWindow = 1;
  }

  void TearDown() override {
    if (exports.handle != nullptr)
      hostsim::unloadModule(exports);
    deleteCredentials();
  }

  // A chart whose first update opens the bridge window.
  std::unique_ptr<hostsim::Chart> openChart() {
    auto chart = std::make_unique<hostsim::Chart>(
        1, options, exports.study, [this](const std::string& text, bool) { log += text + "\n"; },
        [](const std::string&) {});
    chart->callDefaults();
    chart->callUpdate();
    hostsim::pumpMessagesFor(50);
    return chart;
  }

  void unload() {
    hostsim::unloadModule(exports);
    ASSERT_FALSE(stillLoaded(module)) << "no thread of the module holds it any more";
  }

  hostsim::ModuleExports exports;
  HMODULE module = nullptr;
  hostsim::ChartOptions options;
  std::string log;
};

TEST_F(ModuleWindowClass, GoesWithTheLastChart) {
  options.port = static_cast<int32_t>(test::freeLoopbackPort());
  auto chart = openChart();
  ASSERT_EQ(bridgeWindowCount(), 1) << log;
  ASSERT_TRUE(classRegistered(module));

  chart->callLast();
  EXPECT_EQ(bridgeWindowCount(), 0);
  EXPECT_FALSE(classRegistered(module)) << "unregistered at shutdown, with the window";
  chart.reset();
  unload();
  EXPECT_FALSE(classRegistered(module));
}

// A host that frees the module without last calls, after the window went with
// its owner chart: the unload itself lets go of the class. The port is taken,
// so no server thread holds the module and the unload really happens.
TEST_F(ModuleWindowClass, GoesAtUnloadWhenNoWindowIsLeft) {
  const uint16_t port = test::freeLoopbackPort();
  SocketHandle taken = test::listenOnLoopback(port, false);
  ASSERT_NE(taken, kInvalidSocket);
  options.port = port;
  auto chart = openChart();
  ASSERT_EQ(bridgeWindowCount(), 1) << log;
  TvxStudyInterface& sc = chart->studyInterface();
  DestroyWindow(static_cast<HWND>(sc.chartWindowHandle(sc.host, sc.chartNumber)));
  hostsim::pumpMessagesFor(50);
  ASSERT_EQ(bridgeWindowCount(), 0) << "an owned window goes with its owner";
  ASSERT_TRUE(classRegistered(module));

  unload();
  EXPECT_FALSE(classRegistered(module));
  chart.reset();
  closeSocket(taken);
}

// What an earlier build of the module freed without unregistering leaves: a
// class of the window's name under the module's handle whose procedure is not
// this build's. The window must not be made from it.
TEST_F(ModuleWindowClass, AStaleClassUnderTheModulesHandleIsReplaced) {
  WNDCLASSEXA stale{};
  stale.cbSize = sizeof stale;
  stale.lpfnWndProc = foreignProc;
  stale.hInstance = module;
  stale.lpszClassName = kClassName;
  UnregisterClassA(kClassName, module);  // in its place, should an earlier load have left one
  ASSERT_NE(RegisterClassExA(&stale), 0);
  options.port = static_cast<int32_t>(test::freeLoopbackPort());
  foreignCalls = 0;
  auto chart = openChart();
  HWND window = findBridgeWindow();
  ASSERT_NE(window, nullptr) << log;
  EXPECT_EQ(foreignCalls, 0);
  const ULONG_PTR procedure = GetClassLongPtrA(window, GCLP_WNDPROC);
  EXPECT_NE(procedure, reinterpret_cast<ULONG_PTR>(&foreignProc));
  EXPECT_TRUE(insideModule(module, procedure));
  SendMessageA(window, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(window)) << "the bridge's procedure hides rather than destroys";
  EXPECT_FALSE(IsWindowVisible(window));

  chart->callLast();
  EXPECT_FALSE(classRegistered(module));
  chart.reset();
  unload();
}

}  // namespace
}  // namespace tvx
