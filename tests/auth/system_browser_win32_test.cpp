#include <windows.h>
// After windows.h, which defines the types it uses.
#include <objbase.h>

#include <gtest/gtest.h>

#include <thread>

#include "auth/browser_launcher.h"

namespace tvx {
namespace {

// Something the shell cannot open, so no browser starts: the launch fails at
// once, and what is tested is what it leaves behind on the calling thread.
constexpr char kNowhere[] = "C:\\tervanix-test-nowhere\\page.html";

// The launcher initialises COM for the shell and lets it go again: the
// sign-in worker is left as it was.
TEST(SystemBrowserWin32, LeavesTheThreadsComAsItFoundIt) {
  std::thread([] {
    EXPECT_FALSE(systemBrowser().open(kNowhere));
    // Not initialised any more, or this would be RPC_E_CHANGED_MODE.
    const HRESULT after = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    EXPECT_EQ(after, S_OK);
    if (SUCCEEDED(after))
      CoUninitialize();
  }).join();

  // A thread already in the multithreaded apartment keeps it: the launcher
  // must not let go of an initialisation that is not its own.
  std::thread([] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_FALSE(systemBrowser().open(kNowhere));
    const HRESULT again = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    EXPECT_EQ(again, S_FALSE) << "the thread's own initialisation was undone";
    if (SUCCEEDED(again))
      CoUninitialize();
    CoUninitialize();
  }).join();
}

}  // namespace
}  // namespace tvx
