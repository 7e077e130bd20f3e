#include <windows.h>
// After windows.h, which defines the types it uses.
#include <shellapi.h>

#include "auth/browser_launcher.h"

namespace tvx {
namespace {

class ShellBrowser final : public BrowserLauncher {
 public:
  bool open(const std::string& address) override {
    const HINSTANCE result =
        ShellExecuteA(nullptr, "open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // ShellExecute's old convention: values above 32 mean success.
    return reinterpret_cast<INT_PTR>(result) > 32;
  }
};

}  // namespace

BrowserLauncher& systemBrowser() {
  // Never destroyed: a detached thread or the unload at process exit may
  // still use it after the module's static objects are gone.
  static ShellBrowser& browser = *new ShellBrowser();
  return browser;
}

}  // namespace tvx
