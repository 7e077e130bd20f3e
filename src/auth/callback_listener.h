#pragma once

#include <cstdint>
#include <string>

#include "base/socket_io.h"

namespace tvx {

class SignInAttempt;

// The loopback address the browser brings the authorization code back to.
inline constexpr uint16_t kCallbackPort = 31880;

// Listens on 127.0.0.1:31880, opens the authorize address in the browser and
// waits up to five minutes (on the module's clock) for a request to
// "/callback". Other paths get a 404 and the wait goes on. True with `code`
// when the callback carried a code and the expected state; false with
// `error` otherwise, also when `attempt` is cancelled (noticed at once, or
// within a second at worst). The listener belongs to `attempt`. Sign-in worker
// thread only.
bool waitForCallback(SignInAttempt& attempt, const std::string& state,
                     const std::string& codeChallenge, std::string& code, std::string& error);

// Answers the callback with the success or failure page, then waits briefly for
// the browser to close its end so the page is not cut off by a reset.
void sendCallbackPage(SocketHandle connection, bool success);

}  // namespace tvx
