#pragma once

namespace tvx {

class AuthCore;
class SignInAttempt;

// Body of the browser sign-in thread: waits for the browser's callback with
// the state and verifier of `attempt`, redeems the code and posts the outcome
// (a failed wait included) into `core` as one result. `attempt` is this
// sign-in's own: its values, its cancel and its listener.
void signInWorker(AuthCore& core, SignInAttempt& attempt);

}  // namespace tvx
