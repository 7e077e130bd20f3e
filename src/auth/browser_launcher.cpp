/*
 * Returns the launcher a program or test installed, falling back to the system's when none is set.
 */
#include "auth/browser_launcher.h"

#include <atomic>

namespace tvx {
namespace {

std::atomic<BrowserLauncher*> replacementLauncher{nullptr};

}  // namespace

BrowserLauncher& browserLauncher() {
  // The acquire load pairs with the release store in setBrowserLauncher across threads.
  BrowserLauncher* replacement = replacementLauncher.load(std::memory_order_acquire);
  return replacement ? *replacement : systemBrowser();
}

void setBrowserLauncher(BrowserLauncher* replacement) {
  replacementLauncher.store(replacement, std::memory_order_release);
}

}  // namespace tvx
