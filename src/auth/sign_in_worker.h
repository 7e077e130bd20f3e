#pragma once

namespace tvx {

class AuthCore;

// Body of the browser sign-in thread: waits for the browser's callback with
// the pending state and verifier of `core`, redeems the code and posts the
// outcome (a failed wait included) as one result.
void signInWorker(AuthCore& core);

}  // namespace tvx
