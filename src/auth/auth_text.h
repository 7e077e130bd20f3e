#pragma once

#include <string>

#include "auth/auth_types.h"

namespace tvx {

// The window's words for a state; "" for a value outside the enumeration.
std::string statusText(AuthState state);

// The e-mail as log lines show it: "jo***@example.com", "***" when there are
// fewer than two characters before the '@' (or no '@'), "(unknown)" when empty.
std::string maskEmail(const std::string& email);

}  // namespace tvx
