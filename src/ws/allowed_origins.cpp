/*
 * Decides whether a WebSocket handshake's Origin may connect. builtInOriginRule takes the web
 * app's site from the sign-in redirect address and parses the build's list of origins.
 * originAdmitted then tries, in order: no header, a non-web scheme or loopback host, an https page
 * within the site, and finally an exact match in the list.
 */
#include "ws/allowed_origins.h"

#include <algorithm>

#include "auth/identity_provider.h"
#include "ws/allowed_origins_config.h"

namespace tvx {
namespace {

bool isLoopbackHost(const std::string& host) {
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

bool isIpv4Address(const std::string& host) {
  return host.find_first_not_of("0123456789.") == std::string::npos;
}

bool isIpAddress(const std::string& host) {
  // A leading bracket marks an IPv6 literal; a host of only digits and dots counts as IPv4.
  // front() needs a non-empty host.
  return host.front() == '[' || isIpv4Address(host);
}

// The host itself or one of its subdomains: "tervanix.com" and
// "x.tervanix.com", never "eviltervanix.com". An address has no subdomains.
bool isWithinSite(const std::string& host, const std::string& site) {
  if (host == site)
    return true;
  // "x.tervanix.com" (14 chars) against "tervanix.com" (12): 14 > 13, the last 12 match, and
  // host[1] is '.', so true; for "eviltervanix.com" that char is 'l'.
  return !isIpAddress(site) && host.size() > site.size() + 1 &&
         host.compare(host.size() - site.size(), site.size(), site) == 0 &&
         host[host.size() - site.size() - 1] == '.';
}

}  // namespace

OriginRule builtInOriginRule() {
  return {webAppSite(kRedirectUri), parseOriginList(kBuiltInAllowedOrigins)};
}

std::string webAppSite(const std::string& redirectAddress) {
  const size_t authorityAt = redirectAddress.find("://");
  if (authorityAt == std::string::npos)
    return "";
  // With no path, pathAt is npos and substr keeps the whole address.
  const size_t pathAt = redirectAddress.find('/', authorityAt + 3);
  WebOrigin origin;
  if (!parseWebOrigin(redirectAddress.substr(0, pathAt), origin) || origin.scheme != "https" ||
      origin.host.empty())
    return "";
  const std::string& host = origin.host;
  const size_t firstDot = host.find('.');
  // "app.tervanix.com" has a second dot, so it gives "tervanix.com"; "tervanix.com" has none and
  // stays as it is.
  const bool twoLabelsOrFewer =
      firstDot == std::string::npos || host.find('.', firstDot + 1) == std::string::npos;
  if (isIpAddress(host) || twoLabelsOrFewer)
    return host;
  return host.substr(firstDot + 1);
}

OriginList parseOriginList(const std::string& text) {
  OriginList origins;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos)
      end = text.size();
    WebOrigin origin;
    if (end > at && parseWebOrigin(text.substr(at, end - at), origin))
      origins.push_back(origin);
    // Repeated spaces give empty pieces, which end > at skips; stepping past the last space ends
    // the loop.
    at = end + 1;
  }
  return origins;
}

bool originAdmitted(const OriginRule& rule, bool hasOrigin, const std::string& origin) {
  if (!hasOrigin)
    return true;
  WebOrigin page;
  if (!parseWebOrigin(origin, page))
    return false;
  if (!isWebScheme(page.scheme) || isLoopbackHost(page.host))
    return true;
  if (page.scheme == "https" && !rule.appSite.empty() && isWithinSite(page.host, rule.appSite))
    return true;
  return std::find(rule.listed.begin(), rule.listed.end(), page) != rule.listed.end();
}

}  // namespace tvx
