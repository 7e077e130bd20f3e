#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "auth/callback_listener.h"
#include "auth/support/raw_http.h"
#include "auth/support/scripted_server.h"
#include "auth/support/test_browser.h"
#include "bridge/bridge.h"

// Ends a sign-in that the window began, the ways a trader meets it: the
// browser comes back with a code or a refusal, and the study's calls apply
// what the sign-in worker queued.
namespace tvx::test {

// The token endpoint's answer to a code that it accepts.
inline const ScriptedServer::Reply kTokensGranted{true, 200,
                                                  "{\"access_token\":\"a\",\"expires_in\":3600}"};

// The browser returning to the callback with `query` and the state of the
// sign-in it was last opened for.
inline void browserReturns(TestBrowser& browser, const std::string& query) {
  const std::string state = queryValue(browser.addresses().back(), "state");
  rawExchange(kCallbackPort, "GET /callback?" + query + "&state=" + state + " HTTP/1.1\r\n\r\n");
}

// What each study call does, until the sign-in has ended (at most 10 s in
// real time). False when it is still running then.
inline bool pumpUntilTheSignInEnds(Bridge& bridge) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    pumpOnStudyCall();
    const AuthState state = bridge.signIn.state();
    if (state != AuthState::WaitingForBrowser && state != AuthState::Completing)
      return true;
    if (std::chrono::steady_clock::now() > giveUp)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace tvx::test
