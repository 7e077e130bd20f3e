#include "ui/port_input.h"

#include "base/text.h"

namespace tvx {
namespace {

bool isCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::optional<uint16_t> portFromInput(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && isCSpace(text[i]))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Past 65535 the exact value no longer matters; stopping there keeps the
  // arithmetic far from overflow however many digits follow.
  long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && value <= 65535; ++i)
    value = value * 10 + (text[i] - '0');
  if (negative || value < 1024 || value > 65535)
    return std::nullopt;
  return static_cast<uint16_t>(value);
}

std::string portChangedNote(uint16_t port) {
  return formatString("Port changed to %d.", static_cast<int>(port));
}

}  // namespace tvx
