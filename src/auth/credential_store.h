#pragma once

#include <string>

#include "auth/auth_types.h"

namespace tvx {

// The credential file, "sierra_auth.json" in the module's application-data
// folder. The e-mail and expiry stand in plain text; the three tokens are in a
// blob that only the current user can open (see token_protector.h). The store
// keeps nothing in memory; it runs on the study thread (save, load) and the
// window's thread (delete), never with the controller's lock held.

std::string credentialFilePath();

// Writes the whole file; true when it was written. The file is replaced
// atomically, so a failed save leaves the last good file in place.
bool saveCredentials(const AuthTokens& tokens);

// Reads the file into `tokens`: true when it holds an access or a refresh
// token, expired or not. `error` is cleared first and set only when the file
// has an unsupported version or its tokens cannot be decrypted; a missing,
// empty or token-less file gives false with no error. `tokens` changes only
// on true.
bool loadCredentials(AuthTokens& tokens, std::string& error);

// Removes the file; a missing file is no error.
void deleteCredentials();

}  // namespace tvx
