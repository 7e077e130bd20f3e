#pragma once

#include <string>
#include <vector>

#include "ws/web_origin.h"

namespace tvx {

using OriginList = std::vector<WebOrigin>;

// Which web pages may open a connection besides those every build admits
// (see originAdmitted).
struct OriginRule {
  // The Tervanix web app's domain (ASCII lower case): its https pages and
  // those of its subdomains are admitted. Empty: none.
  std::string appSite;
  // Origins admitted as they are: the build's and the trader's.
  OriginList listed;
};

// The web app's site, taken from the redirect address the module signs in
// with, and the origins the module was built with (TVX_ALLOWED_ORIGINS).
OriginRule builtInOriginRule();

// The domain the web app's pages come from, given its redirect address
// ("https://host[:port]/path"): the host without its first label
// (app.tervanix.com gives tervanix.com), but a host of one or two labels, or
// an IP address, stays as it is, so that the site never climbs to a top-level
// domain. Empty when the address has no such host.
std::string webAppSite(const std::string& redirectAddress);

// Origins separated by spaces, as the build writes them; any that is not an
// origin is left out.
OriginList parseOriginList(const std::string& text);

// A handshake without an Origin header (the desktop app, native clients) is
// admitted; so is an origin of a scheme other than http and https ("file://",
// an app's own scheme), which only a program on this computer sends; an http
// or https page on a loopback host (localhost, 127.0.0.1, [::1], any port);
// an https page of the rule's site; and an origin the rule lists. Nothing
// else: not "null" (what a sandboxed frame of any web site sends), nor a value
// that is no origin at all.
bool originAdmitted(const OriginRule& rule, bool hasOrigin, const std::string& origin);

}  // namespace tvx
