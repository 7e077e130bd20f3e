// tervanix-sign-in: the bridge's Tervanix sign-in from a terminal, for machines
// where no bridge window can open (Linux, hostsim). It runs the module's own
// sign-in controller and credential store, so what it stores is what the bridge
// restores at its next start.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "auth/auth_controller.h"
#include "auth/browser_launcher.h"
#include "auth/credential_store.h"
#include "base/clock.h"
#include "base/log_queue.h"
#include "base/outside_text.h"
#include "base/utc_time.h"

namespace {

const char kUsage[] =
    "usage: tervanix-sign-in COMMAND [options]\n"
    "Signs this user in to Tervanix for the bridge, as the bridge window's Sign In\n"
    "button does, and keeps the sign-in where the bridge restores it at its start.\n"
    "\n"
    "commands:\n"
    "  sign-in     opens the identity provider's sign-in page in the default browser\n"
    "              (xdg-open; where none opens, it prints the address to open by\n"
    "              hand), waits for it on http://127.0.0.1:31880/callback (up to\n"
    "              5 minutes), redeems the code and stores the sign-in\n"
    "      --expired   store it with the access token already expired, so that the\n"
    "                  bridge renews it before it relays (for tests)\n"
    "  sign-out    forgets the stored sign-in\n"
    "  status      the stored sign-in's e-mail and expiry (never a token)\n"
    "  --help      this text\n"
    "\n"
    "exit status: 0 done (status: a sign-in is stored that the bridge can use),\n"
    "1 failed (status: not signed in), 2 bad command line.\n"
    "The sign-in is kept in $XDG_CONFIG_HOME/Tervanix/sierra_auth.json (default\n"
    "~/.config), its key in $XDG_DATA_HOME/Tervanix (default ~/.local/share); on\n"
    "Windows in %APPDATA%\\Tervanix, protected for the Windows user.\n";

// The controller's log lines: progress and errors, on standard error.
void printLog() {
  tvx::drainLogToHost([](void*, const char* text, int) { std::fprintf(stderr, "%s\n", text); },
                      nullptr);
}

// The sign-in page goes to the system's browser; where none opens (a server, a
// terminal over ssh, a desktop without a default browser) the user opens the
// address by hand in a browser that reaches this machine's loopback callback,
// and the wait goes on either way.
class TerminalBrowser final : public tvx::BrowserLauncher {
 public:
  bool open(const std::string& address) override {
    if (tvx::systemBrowser().open(address))
      std::printf("Opened the sign-in page in the browser; waiting up to 5 minutes for it.\n");
    else
      std::printf(
          "No browser could be opened here.\n"
          "Open this address in a browser to sign in (waiting up to 5 minutes):\n  %s\n",
          address.c_str());
    std::fflush(stdout);
    return true;
  }
};

bool storeExpired() {
  tvx::AuthTokens tokens;
  std::string error;
  if (!tvx::loadCredentials(tokens, error))
    return false;
  tokens.expiresUtc = 946684800;  // 2000-01-01
  return tvx::saveCredentials(tokens);
}

int signIn(bool expired) {
  static TerminalBrowser browser;
  tvx::setBrowserLauncher(&browser);
  tvx::AuthController controller;
  std::string error;
  if (!controller.beginSignIn(error)) {
    printLog();
    std::fprintf(stderr, "tervanix-sign-in: %s\n", error.c_str());
    return 1;
  }
  // The worker gives up after 5 minutes on its own; this bound only guards
  // against waiting forever should it never report.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(6);
  while (std::chrono::steady_clock::now() < giveUp) {
    for (const tvx::AuthResult& result : controller.takeResults())
      controller.applyResult(result);
    printLog();
    if (controller.isSignedIn()) {
      if (expired && !storeExpired()) {
        std::fprintf(stderr, "tervanix-sign-in: could not store the sign-in as expired\n");
        return 1;
      }
      std::printf("signed in as %s\n", controller.email().c_str());
      return 0;
    }
    const tvx::AuthState state = controller.state();
    if (state != tvx::AuthState::WaitingForBrowser && state != tvx::AuthState::Completing)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  controller.cancelSignIn();
  printLog();
  const std::string message = controller.message();
  std::fprintf(stderr, "tervanix-sign-in: not signed in%s%s\n", message.empty() ? "" : ": ",
               message.c_str());
  return 1;
}

int signOut() {
  tvx::AuthTokens tokens;
  std::string error;
  const bool stored = tvx::loadCredentials(tokens, error);
  tvx::deleteCredentials();
  printLog();
  std::printf(stored || !error.empty() ? "signed out\n" : "not signed in; nothing to forget\n");
  return 0;
}

int status() {
  tvx::AuthTokens tokens;
  std::string error;
  const bool stored = tvx::loadCredentials(tokens, error);
  printLog();  // why a folder or file is refused
  if (!stored) {
    std::printf("not signed in%s%s\n", error.empty() ? "" : ": ", error.c_str());
    return 1;
  }
  const std::string who = tokens.email.empty() ? "(no e-mail given)" : tokens.email;
  const std::string until = tvx::utcStampFromSeconds(tokens.expiresUtc);
  if (tokens.expiresUtc > tvx::nowSeconds() && !tokens.accessToken.empty()) {
    std::printf("signed in as %s; access valid until %s\n", who.c_str(), until.c_str());
    return 0;
  }
  if (!tokens.refreshToken.empty()) {
    std::printf("signed in as %s; access expired at %s, renewed when the bridge starts\n",
                who.c_str(), until.c_str());
    return 0;
  }
  std::printf("not signed in: the sign-in of %s expired at %s; sign in again\n", who.c_str(),
              until.c_str());
  return 1;
}

// A command line this tool cannot follow: which word is wrong, then the usage.
int badCommandLine(const std::string& why) {
  std::fprintf(stderr, "tervanix-sign-in: %s\n\n%s", why.c_str(), kUsage);
  return 2;
}

std::string quoted(const std::string& word) {
  return "\"" + tvx::escapeOutsideText(word) + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2)
    return badCommandLine("no command given (sign-in, sign-out or status)");
  const std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const std::vector<std::string> options(argv + 2, argv + argc);
  if (command == "sign-in") {
    bool expired = false;
    for (const std::string& option : options) {
      if (option != "--expired")
        return badCommandLine("sign-in has no option " + quoted(option) + " (only --expired)");
      expired = true;
    }
    return signIn(expired);
  }
  if (command == "sign-out" || command == "status") {
    if (!options.empty())
      return badCommandLine(command + " takes no options: " + quoted(options[0]));
    return command == "status" ? status() : signOut();
  }
  return badCommandLine("unknown command " + quoted(command) + " (sign-in, sign-out or status)");
}
