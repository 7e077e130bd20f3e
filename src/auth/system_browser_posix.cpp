#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "auth/browser_launcher.h"

extern char** environ;

namespace tvx {
namespace {

// xdg-open normally hands the address to the desktop and returns at once;
// one that takes longer has most likely started a browser that it stays with.
constexpr auto kLaunchWait = std::chrono::seconds(5);

// The host may block or ignore signals on its threads; the browser must not
// inherit that, or it could never be stopped the ordinary way.
bool spawnWithCleanSignals(pid_t& child, char* program, char** argv) {
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0)
    return false;
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const bool spawned = posix_spawnp(&child, program, nullptr, &attributes, argv, environ) == 0;
  posix_spawnattr_destroy(&attributes);
  return spawned;
}

class XdgOpenBrowser final : public BrowserLauncher {
 public:
  bool open(const std::string& address) override {
    reapLingering();
    // No shell: the address reaches xdg-open as one argument, whatever it holds.
    char program[] = "xdg-open";
    std::string argument = address;
    char* argv[] = {program, argument.data(), nullptr};
    pid_t child = 0;
    if (!spawnWithCleanSignals(child, program, argv))
      return false;
    const auto giveUp = std::chrono::steady_clock::now() + kLaunchWait;
    for (;;) {
      int status = 0;
      const pid_t done = waitpid(child, &status, WNOHANG);
      if (done == child)
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
      if (done < 0 && errno != EINTR)
        return false;
      if (std::chrono::steady_clock::now() >= giveUp) {
        std::lock_guard<std::mutex> hold(lock_);
        lingering_.push_back(child);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  // Collects xdg-open processes that outlived their launch wait and have ended
  // since, so they do not stay behind as zombies.
  void reapLingering() {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<pid_t> still;
    for (pid_t child : lingering_) {
      int status = 0;
      if (waitpid(child, &status, WNOHANG) == 0)
        still.push_back(child);
    }
    lingering_.swap(still);
  }

  std::mutex lock_;  // guards lingering_; workers of abandoned sign-ins may overlap
  std::vector<pid_t> lingering_;
};

}  // namespace

BrowserLauncher& systemBrowser() {
  // Never destroyed: a detached thread or the unload at process exit may
  // still use it after the module's static objects are gone.
  static XdgOpenBrowser& browser = *new XdgOpenBrowser();
  return browser;
}

}  // namespace tvx
