/*
 * Gives the window's words for each sign-in state and masks e-mail addresses for log lines,
 * escaping the part that is kept.
 */
#include "auth/auth_text.h"

#include "base/outside_text.h"

namespace tvx {

std::string statusText(AuthState state) {
  switch (state) {
    case AuthState::NotSignedIn:
      return "Not signed in";
    case AuthState::WaitingForBrowser:
      return "Waiting for browser sign in...";
    case AuthState::Completing:
      return "Completing sign in...";
    case AuthState::SignedIn:
      return "Signed in";
    case AuthState::Refreshing:
      return "Refreshing sign in...";
    case AuthState::Failed:
      return "Sign in failed";
  }
  // Reached only for a value outside the enumeration, since every listed state returns above.
  return std::string();
}

std::string maskEmail(const std::string& email) {
  if (email.empty())
    return "(unknown)";
  const size_t at = email.find('@');
  if (at == std::string::npos || at < 2)
    return "***";
  // The address comes from the identity provider's token: shown escaped.
  return escapeOutsideText(email.substr(0, 2) + "***" + email.substr(at));
}

}  // namespace tvx
