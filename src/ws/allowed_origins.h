#pragma once

#include <string>
#include <vector>

namespace tvx {

// Web origins ("scheme://host[:port]") whose pages may open a WebSocket
// connection, in ASCII lower case. Empty: every handshake is admitted.
using OriginList = std::vector<std::string>;

// The list the module was built with (the TVX_ALLOWED_ORIGINS cache variable).
OriginList builtInAllowedOrigins();

// Origins separated by spaces, as the build writes them.
OriginList parseOriginList(const std::string& text);

// A handshake without an Origin header (the desktop app, native clients) is
// always admitted; with one, only when the list is empty or holds it. The
// comparison is exact but for ASCII letter case.
bool originAdmitted(const OriginList& allowed, bool hasOrigin, const std::string& origin);

}  // namespace tvx
