#pragma once

#include <cstdint>
#include <string>

#include "base/socket_io.h"

namespace tvx {

class SignInAttempt;

// The loopback address the browser brings the authorization code back to.
inline constexpr uint16_t kCallbackPort = 31880;

// Listens on 127.0.0.1:31880, and on [::1]:31880 where the machine has IPv6,
// opens the authorize address in the browser and waits up to five minutes (on
// the module's clock) for the browser to come back to "/callback" with the
// attempt's state. Other paths get a 404; a callback without that state gets
// the failure page and a log line; the wait goes on after either. Each
// connection has five seconds from its accept to send its request head. True
// with `code` when the callback with the state carried a code; false with
// `error` otherwise, also when `attempt` is cancelled (noticed at once, or
// within a second at worst). The listeners belong to `attempt`. Sign-in
// worker thread only.
bool waitForCallback(SignInAttempt& attempt, const std::string& state,
                     const std::string& codeChallenge, std::string& code, std::string& error);

// Answers the callback with the success or failure page, then waits briefly for
// the browser to close its end so the page is not cut off by a reset.
void sendCallbackPage(SocketHandle connection, bool success);

}  // namespace tvx
