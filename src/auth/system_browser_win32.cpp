#include <windows.h>
// After windows.h, which defines the types it uses.
#include <objbase.h>
#include <shellapi.h>

#include "auth/browser_launcher.h"

namespace tvx {
namespace {

class ShellBrowser final : public BrowserLauncher {
 public:
  // Runs on the sign-in worker. ShellExecute may hand the address to shell
  // extensions, which can be COM objects, so COM is initialised around the
  // call as the shell asks (apartment-threaded, without OLE1 DDE) and let go
  // again after it. A thread that already has COM in another mode keeps it.
  bool open(const std::string& address) override {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const HINSTANCE result =
        ShellExecuteA(nullptr, "open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    if (SUCCEEDED(com))
      CoUninitialize();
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
