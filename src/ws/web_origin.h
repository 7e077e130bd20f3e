#pragma once

#include <cstdint>
#include <string>

namespace tvx {

// An origin as a browser writes it in a handshake's Origin header and as the
// trader lists it: "scheme://host[:port]" and nothing else (no userinfo, path
// or trailing slash).
struct WebOrigin {
  std::string scheme;  // ASCII lower case
  std::string host;    // ASCII lower case, without a final dot; an IPv6 address keeps its brackets;
                       // empty only for a scheme other than http and https ("file://")
  uint32_t port = 0;   // 0: none given, or the scheme's own (80 for http, 443 for https)

  bool operator==(const WebOrigin& other) const {
    return scheme == other.scheme && host == other.host && port == other.port;
  }
};

// False for anything that is not such an origin, "null" and an empty value
// among them. A host is a name of non-empty labels of letters, digits, '-' and
// '_' (one final dot allowed), or an IPv6 address in brackets; a port is 1 to 65535.
bool parseWebOrigin(const std::string& text, WebOrigin& origin);

// http or https: a scheme whose pages any web site can serve.
bool isWebScheme(const std::string& scheme);

}  // namespace tvx
