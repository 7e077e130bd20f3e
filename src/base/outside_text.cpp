#include "base/outside_text.h"

namespace tvx {
namespace {

bool isControl(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

void appendEscape(std::string& out, unsigned char c) {
  static const char kHex[] = "0123456789abcdef";
  switch (c) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
  }
}

// Bytes of the UTF-8 character at `at`: 1 for anything that does not start a
// whole sequence of continuation bytes, so malformed text is still cut byte by
// byte and a control byte is never taken into a character.
size_t characterLength(const std::string& text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  size_t length = 1;
  if (lead >= 0xC2 && lead <= 0xDF)
    length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF)
    length = 3;
  else if (lead >= 0xF0 && lead <= 0xF4)
    length = 4;
  if (length > text.size() - at)
    return 1;
  for (size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80)
      return 1;
  }
  return length;
}

}  // namespace

std::string escapeOutsideText(const std::string& text) {
  std::string out;
  out.reserve(text.size() < kOutsideTextMaxBytes ? text.size() : kOutsideTextMaxBytes);
  std::string piece;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    piece.clear();
    size_t length = 1;
    if (isControl(c)) {
      appendEscape(piece, c);
    } else {
      length = characterLength(text, i);
      piece.assign(text, i, length);
    }
    if (out.size() + piece.size() > kOutsideTextMaxBytes)
      return out + "...";
    out += piece;
    i += length;
  }
  return out;
}

}  // namespace tvx
