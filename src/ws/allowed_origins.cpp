#include "ws/allowed_origins.h"

#include "ws/allowed_origins_config.h"

namespace tvx {
namespace {

std::string asciiLowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

OriginList builtInAllowedOrigins() {
  return parseOriginList(kBuiltInAllowedOrigins);
}

OriginList parseOriginList(const std::string& text) {
  OriginList origins;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos)
      end = text.size();
    if (end > at)
      origins.push_back(asciiLowerCase(text.substr(at, end - at)));
    at = end + 1;
  }
  return origins;
}

bool originAdmitted(const OriginList& allowed, bool hasOrigin, const std::string& origin) {
  if (allowed.empty() || !hasOrigin)
    return true;
  const std::string lower = asciiLowerCase(origin);
  for (const std::string& entry : allowed) {
    if (entry == lower)
      return true;
  }
  return false;
}

}  // namespace tvx
