#include "base/outside_text.h"

#include <cstdint>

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

// The code point of the UTF-8 character of `length` bytes at `at`.
uint32_t codePointAt(const std::string& text, size_t at, size_t length) {
  static const unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  uint32_t point = static_cast<unsigned char>(text[at]) & kLeadBits[length];
  for (size_t k = 1; k < length; ++k)
    point = (point << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
  return point;
}

// Characters that show nothing themselves but change how the text around them
// is shown: the bidirectional controls (an override can make the rest of a
// line read backwards), the zero-width ones and the byte-order mark.
bool isFormatCharacter(uint32_t point) {
  return (point >= 0x200B && point <= 0x200F) || (point >= 0x202A && point <= 0x202E) ||
         (point >= 0x2066 && point <= 0x2069) || point == 0xFEFF;
}

void appendCodePointEscape(std::string& out, uint32_t point) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4)
    out += kHex[(point >> shift) & 15];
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
      const uint32_t point = codePointAt(text, i, length);
      if (length > 1 && isFormatCharacter(point))
        appendCodePointEscape(piece, point);
      else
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
