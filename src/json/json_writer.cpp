#include "json/json_writer.h"

#include <cfloat>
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
// The precision of the first %g text tried.
constexpr int kShortPrecision = 15;

bool readsBackAs(const char* first, const char* last, double value) {
  double back = 0;
  const std::from_chars_result read = std::from_chars(first, last, back);
  return read.ec == std::errc() && read.ptr == last && back == value;
}

// When the shortest text that reads back as `value` has at most 15 significant
// digits, the %.15g text holds those very digits: 15-digit decimals lie further
// apart than a double's rounding interval is wide, so no other 15-digit decimal
// is nearer to the value. Lays them out as %.15g does, with an upper-case E.
// Returns 0 when the shortest text has more digits, and for subnormal values,
// whose rounding intervals are wider. Much cheaper than a formatting with a
// precision and a read-back, for the prices and sizes that are nearly all of
// what is written.
size_t formatShortest(char (&buffer)[kNumberBufferSize], double value) {
  if (value != 0 && std::fabs(value) < DBL_MIN)
    return 0;
  char scientific[kNumberBufferSize];
  const char* end = std::to_chars(scientific, scientific + sizeof scientific, value,
                                  std::chars_format::scientific)
                        .ptr;
  const char* p = scientific;
  char* out = buffer;
  if (*p == '-')
    *out++ = *p++;
  char digits[kNumberBufferSize];
  int count = 0;
  for (; *p != 'e'; ++p) {
    if (*p != '.')
      digits[count++] = *p;
  }
  if (count > kShortPrecision)
    return 0;
  int exponent = 0;
  std::from_chars(p + (p[1] == '+' ? 2 : 1), end, exponent);
  if (exponent < -4 || exponent >= kShortPrecision) {
    // Already %g's exponent form: no trailing zeros, two exponent digits at least.
    for (const char* q = scientific + (out - buffer); q != end; ++q)
      *out++ = *q == 'e' ? 'E' : *q;
    return static_cast<size_t>(out - buffer);
  }
  if (exponent < 0) {
    *out++ = '0';
    *out++ = '.';
    for (int zero = -1; zero > exponent; --zero)
      *out++ = '0';
    for (int i = 0; i < count; ++i)
      *out++ = digits[i];
    return static_cast<size_t>(out - buffer);
  }
  const int whole = exponent + 1;
  for (int i = 0; i < whole; ++i)
    *out++ = i < count ? digits[i] : '0';
  *out++ = '.';
  if (count > whole) {
    for (int i = whole; i < count; ++i)
      *out++ = digits[i];
  } else {
    *out++ = '0';  // the ".0" of an integral value
  }
  return static_cast<size_t>(out - buffer);
}

// std::to_chars with a precision writes what printf's %.*g writes in the C
// locale, without consulting the process locale and without a strtod.
size_t formatFinite(char (&buffer)[kNumberBufferSize], double value) {
  if (const size_t length = formatShortest(buffer, value))
    return length;
  char* end = buffer;
  for (int precision = kShortPrecision; precision <= 17; ++precision) {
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
