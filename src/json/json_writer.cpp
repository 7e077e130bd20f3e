#include "json/json_writer.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace tvx {

namespace {

void appendEscaped(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    switch (byte) {
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (byte < 0x20) {
          const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
          out.append(escape, sizeof escape);
        } else {
          out += c;
        }
    }
  }
}

// Large enough for any %.17g text of a double ("-2.2250738585072014e-308").
constexpr size_t kNumberBufferSize = 64;

bool readsBackAs(const char* first, const char* last, double value) {
  double back = 0;
  const std::from_chars_result read = std::from_chars(first, last, back);
  return read.ec == std::errc() && read.ptr == last && back == value;
}

// std::to_chars with a precision writes what printf's %.*g writes in the C
// locale, without consulting the process locale and without a strtod.
size_t formatFinite(char (&buffer)[kNumberBufferSize], double value) {
  char* end = buffer;
  for (int precision = 15; precision <= 17; ++precision) {
    end =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, precision)
            .ptr;
    if (readsBackAs(buffer, end, value)) {
      break;
    }
  }
  bool hasPointOrExponent = false;
  for (char* p = buffer; p != end; ++p) {
    if (*p == 'e') {
      *p = 'E';
      hasPointOrExponent = true;
      break;
    }
    if (*p == '.') {
      hasPointOrExponent = true;
    }
  }
  if (!hasPointOrExponent) {
    *end++ = '.';
    *end++ = '0';
  }
  return static_cast<size_t>(end - buffer);
}

}  // namespace

std::string jsonEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  appendEscaped(out, text);
  return out;
}

std::string jsonQuote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 10);
  appendJsonQuoted(out, text);
  return out;
}

std::string jsonNumber(double value) {
  std::string out;
  appendJsonNumber(out, value);
  return out;
}

void appendJsonQuoted(std::string& out, std::string_view text) {
  out += '"';
  appendEscaped(out, text);
  out += '"';
}

void appendJsonNumber(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "Infinity" : "-Infinity";
    return;
  }
  char buffer[kNumberBufferSize];
  out.append(buffer, formatFinite(buffer, value));
}

}  // namespace tvx
