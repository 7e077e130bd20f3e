#include "json/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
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

// A price or a size is nearly always a decimal of a few places. If a decimal
// of at most 15 significant digits reads back as `value`, %.15g writes that
// decimal: 15-digit decimals lie further apart than a normal double's rounding
// interval is wide, so no other one is nearer. Finds it with integer
// arithmetic and writes it the way %.15g lays out a value from 1e-4 to below
// 1e15, with ".0" after an integral one. Returns 0 for any other value.
size_t formatDecimal(char (&buffer)[kNumberBufferSize], double value) {
  // Up to eight decimal places.
  static constexpr double kScales[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
  char* out = buffer;
  if (std::signbit(value))
    *out++ = '-';
  const double magnitude = std::fabs(value);
  if (magnitude == 0) {
    std::memcpy(out, "0.0", 3);
    return static_cast<size_t>(out - buffer) + 3;
  }
  if (!(magnitude >= 1e-4 && magnitude < 1e15))
    return 0;
  for (int places = 0; places < static_cast<int>(std::size(kScales)); ++places) {
    // An integer of at most 15 digits and a power of ten are exact doubles,
    // and IEEE division rounds correctly: the quotient is what reading the
    // decimal back gives.
    const double scaled = std::nearbyint(magnitude * kScales[places]);
    if (scaled >= 1e15)
      return 0;
    if (scaled / kScales[places] != magnitude)
      continue;
    char digits[16];
    char* digitsEnd =
        std::to_chars(digits, digits + sizeof digits, static_cast<uint64_t>(scaled)).ptr;
    const int length = static_cast<int>(digitsEnd - digits);
    const int whole = length - places;
    if (whole <= 0) {
      *out++ = '0';
      *out++ = '.';
      for (int zero = whole; zero < 0; ++zero)
        *out++ = '0';
      out = std::copy(digits, digitsEnd, out);
    } else {
      out = std::copy(digits, digits + whole, out);
      *out++ = '.';
      if (places == 0)
        *out++ = '0';
      out = std::copy(digits + whole, digitsEnd, out);
    }
    return static_cast<size_t>(out - buffer);
  }
  return 0;
}

// std::to_chars with a precision writes what printf's %.*g writes in the C
// locale, without consulting the process locale and without a strtod.
size_t formatFinite(char (&buffer)[kNumberBufferSize], double value) {
  if (const size_t length = formatDecimal(buffer, value))
    return length;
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
