#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "auth/browser_launcher.h"

extern char** environ;

namespace tvx {
namespace {

// xdg-open normally hands the address to the desktop and returns at once;
// one that takes longer is taken to have opened a browser that it waits for.
constexpr auto kLaunchWait = std::chrono::seconds(5);

class XdgOpenBrowser final : public BrowserLauncher {
 public:
  bool open(const std::string& address) override {
    // No shell: the address reaches xdg-open as one argument, whatever it holds.
    char program[] = "xdg-open";
    std::string argument = address;
    char* argv[] = {program, argument.data(), nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, program, nullptr, nullptr, argv, environ) != 0)
      return false;
    const auto giveUp = std::chrono::steady_clock::now() + kLaunchWait;
    for (;;) {
      int status = 0;
      const pid_t done = waitpid(child, &status, WNOHANG);
      if (done == child)
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
      if (done < 0 && errno != EINTR)
        return false;
      if (std::chrono::steady_clock::now() >= giveUp)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
};

}  // namespace

BrowserLauncher& systemBrowser() {
  static XdgOpenBrowser browser;
  return browser;
}

}  // namespace tvx
