/*
 * Small stateless text helpers: bounded printf-style formatting, percent-encoding and decoding,
 * query-string splitting that decodes every key and value with urlDecode, ASCII lower-casing and
 * trimming.
 */
#include "base/text.h"

#include <cstdarg>
#include <cstdio>

namespace tvx {

std::string formatString(const char* format, ...) {
  char buffer[2048];
  va_list args;
  va_start(args, format);
  int written = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // A formatting failure yields an empty text; a long result is cut, since vsnprintf always ends
  // the buffer with a terminator.
  if (written < 0) {
    return std::string();
  }
  return std::string(buffer);
}

int formatInto(char* buffer, size_t size, const char* format, ...) {
  if (buffer == nullptr || size == 0) {
    return -1;
  }
  va_list args;
  va_start(args, format);
  int written = vsnprintf(buffer, size, format, args);
  va_end(args);
  // A result needing `size` characters is refused: with size 8, "1234567" fits, but "12345678"
  // returns -1 and leaves an empty buffer.
  if (written < 0 || static_cast<size_t>(written) >= size) {
    buffer[0] = '\0';
    return -1;
  }
  return written;
}

namespace {

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string urlEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if (isUnreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High nibble, then low: '/' (0x2F) becomes "%2F".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string urlDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
               hexValue(text[i + 2]) >= 0) {
      // Two hex digits make one byte, so "%2Fx" gives "/x"; i moves to the second digit, and the
      // loop's increment steps past it.
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

QueryMap parseQueryString(const std::string& query) {
  QueryMap map;
  size_t p = 0;
  while (p < query.size()) {
    size_t amp = query.find('&', p);
    size_t end = amp == std::string::npos ? query.size() : amp;
    // Empty pieces are skipped, so "a=1&&b" gives a="1" and b="".
    if (end > p) {
      std::string piece = query.substr(p, end - p);
      size_t eq = piece.find('=');
      if (eq == std::string::npos) {
        map[urlDecode(piece)] = std::string();
      } else {
        map[urlDecode(piece.substr(0, eq))] = urlDecode(piece.substr(eq + 1));
      }
    }
    // Steps past the '&'; after the last piece this goes beyond the end and stops the loop.
    p = end + 1;
  }
  return map;
}

std::string asciiLowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string trimmed(const std::string& text, const char* blanks) {
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos)
    return "";
  // trimmed("  ab ", " ") gives "ab".
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace tvx
