#include "ws/web_origin.h"

#include "base/text.h"

namespace tvx {
namespace {

bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isHexDigit(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isScheme(const std::string& text) {
  if (text.empty() || !isLetter(text[0]))
    return false;
  for (char c : text) {
    if (!isLetter(c) && !isDigit(c) && c != '+' && c != '-' && c != '.')
      return false;
  }
  return true;
}

// Labels of letters, digits, '-' and '_', none empty; one final dot (the
// same name, written as fully qualified) is taken off.
bool takeHostName(std::string text, std::string& host) {
  if (!text.empty() && text.back() == '.')
    text.pop_back();
  if (text.empty() || text.front() == '.' || text.back() == '.' ||
      text.find("..") != std::string::npos)
    return false;
  for (char c : text) {
    if (!isLetter(c) && !isDigit(c) && c != '-' && c != '_' && c != '.')
      return false;
  }
  host = asciiLowerCase(text);
  return true;
}

// The shortest accepted literal is "[::]". The check needs a colon somewhere but does not check
// how the groups are arranged.
bool isIpv6Literal(const std::string& text) {
  if (text.size() < 4 || text.front() != '[' || text.back() != ']')
    return false;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    if (!isHexDigit(text[i]) && text[i] != ':' && text[i] != '.')
      return false;
  }
  return text.find(':') != std::string::npos;
}

bool takePort(const std::string& text, uint32_t& port) {
  // At most five digits, so the value stays within 99999 and cannot overflow. Leading zeros pass,
  // so "08080" gives 8080.
  if (text.empty() || text.size() > 5)
    return false;
  uint32_t value = 0;
  for (char c : text) {
    if (!isDigit(c))
      return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value == 0 || value > 65535)
    return false;
  port = value;
  return true;
}

uint32_t defaultPort(const std::string& scheme) {
  if (scheme == "http")
    return 80;
  if (scheme == "https")
    return 443;
  return 0;
}

}  // namespace

bool isWebScheme(const std::string& scheme) {
  return scheme == "http" || scheme == "https";
}

bool parseWebOrigin(const std::string& text, WebOrigin& origin) {
  const size_t separator = text.find("://");
  if (separator == std::string::npos || !isScheme(text.substr(0, separator)))
    return false;
  WebOrigin parsed;
  parsed.scheme = asciiLowerCase(text.substr(0, separator));
  const std::string authority = text.substr(separator + 3);
  if (authority.empty()) {
    if (isWebScheme(parsed.scheme))
      return false;
    origin = parsed;
    return true;
  }
  // The port's colon: after the brackets of an IPv6 address, else the only one.
  const size_t hostEnd = authority.front() == '[' ? authority.find(']') + 1 : authority.find(':');
  // A '[' with no ']' makes find return npos, and npos + 1 wraps to 0. An authority that starts
  // with ':' also gives 0.
  if (hostEnd == 0)
    return false;
  const std::string hostText = authority.substr(0, hostEnd);
  if (hostEnd < authority.size()) {
    if (authority[hostEnd] != ':' || !takePort(authority.substr(hostEnd + 1), parsed.port))
      return false;
  }
  if (hostText.front() == '[') {
    if (!isIpv6Literal(hostText))
      return false;
    parsed.host = asciiLowerCase(hostText);
  } else if (!takeHostName(hostText, parsed.host)) {
    return false;
  }
  if (parsed.port == defaultPort(parsed.scheme))
    parsed.port = 0;
  origin = parsed;
  return true;
}

}  // namespace tvx
