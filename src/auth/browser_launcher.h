#pragma once

#include <string>

namespace tvx {

// Opens an address in the user's default web browser.
class BrowserLauncher {
 public:
  virtual ~BrowserLauncher() = default;
  // True when the address was handed to a browser.
  virtual bool open(const std::string& address) = 0;
};

// The operating system's launcher: ShellExecuteA on Windows, xdg-open elsewhere.
BrowserLauncher& systemBrowser();

// The launcher in force: the system's unless a test installed another.
BrowserLauncher& browserLauncher();

// Installs `replacement` (nullptr restores the system's): a program that
// opens addresses its own way (the terminal sign-in tells the user the address
// when no browser opens). Install before starting a sign-in.
void setBrowserLauncher(BrowserLauncher* replacement);

// The same, for a test that plays the browser.
inline void setBrowserLauncherForTesting(BrowserLauncher* replacement) {
  setBrowserLauncher(replacement);
}

}  // namespace tvx
