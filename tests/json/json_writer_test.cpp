/*
 * Tests the JSON writer's string escaping, quoting and number formatting. Escaping is checked
 * against a table and against every control byte. Number text is checked three ways. First come
 * worked values, then a reference built from printf and strtod over a large generated sample of
 * doubles. Last comes a locale whose decimal separator is a comma; an RAII guard sets that locale
 * for the process and puts the old one back.
 */
#include "json/json_writer.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace tvx {
namespace {

TEST(JsonEscape, EscapesQuotesBackslashesAndControlBytesOnly) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"ESZ5", "ESZ5"},
      {"a\"b\\c\td\x01", "a\\\"b\\\\c\\td\\u0001"},
      {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
      {std::string("\0", 1), "\\u0000"},
      {"\x1f", "\\u001f"},
      {"\x0b\x1a", "\\u000b\\u001a"},
      {"\x7f", "\x7f"},
      {"/", "/"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\x80\xff", "\x80\xff"},
      {" ~", " ~"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jsonEscape(c.in), c.out) << c.in;
    EXPECT_EQ(jsonQuote(c.in), "\"" + c.out + "\"") << c.in;
  }
}

TEST(JsonEscape, WritesASixCharacterEscapeForEveryOtherControlByte) {
  for (int byte = 0; byte < 0x20; ++byte) {
    if (byte == '\b' || byte == '\t' || byte == '\n' || byte == '\f' || byte == '\r') {
      continue;
    }
    char expected[8];
    std::snprintf(expected, sizeof expected, "\\u%04x", byte);
    EXPECT_EQ(jsonEscape(std::string(1, static_cast<char>(byte))), expected) << byte;
  }
}

// Whole values get a trailing .0, and negative zero keeps its sign. Exponents use an uppercase E,
// a sign and at least two digits. 123456789012345.0 has 15 digits and stays in fixed form, while
// 1e15 needs 16 and switches to exponent form. Non-finite values become NaN, Infinity and
// -Infinity, with NaN losing its sign.
TEST(JsonNumber, WritesTheWorkedValues) {
  const struct {
    double in;
    const char* out;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.25, "0.25"},
      {4500.25, "4500.25"},
      {12, "12.0"},
      {5, "5.0"},
      {100, "100.0"},
      {-3, "-3.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.1, "0.1"},
      {123456789012345.0, "123456789012345.0"},
      {1e15, "1E+15"},
      {1e16, "1E+16"},
      {3e-05, "3E-05"},
      {0.0001, "0.0001"},
      {1.2345678901234568e17, "1.2345678901234568E+17"},
      {1e100, "1E+100"},
      {-2.5e-300, "-2.5E-300"},
      {DBL_MAX, "1.7976931348623157E+308"},
      {DBL_MIN, "2.2250738585072014E-308"},
      {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},
      {std::nan(""), "NaN"},
      {-std::nan(""), "NaN"},
      {HUGE_VAL, "Infinity"},
      {-HUGE_VAL, "-Infinity"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jsonNumber(c.in), c.out);
  }
}

// The append forms add to the end of an existing string rather than replacing it, so one buffer
// can hold a key, a number and a quoted string in sequence.
TEST(JsonNumber, AppendsToWhatIsThere) {
  std::string out = "\"price\":";
  appendJsonNumber(out, 101.25);
  appendJsonQuoted(out, "a\"");
  EXPECT_EQ(out, "\"price\":101.25\"a\\\"\"");
}

// The procedure the text must match: printf's %.15g, %.16g or %.17g in the C
// locale, whichever first reads back exactly, then E and ".0".
std::string referenceNumber(double value) {
  // Tries 15, 16 and then 17 significant digits, stopping at the first that strtod reads back to
  // the same double; if none does, the 17-digit text stays in the buffer. For 0.1 + 0.2, both 15
  // and 16 digits print 0.3, which reads back as a different double, so 17 are needed.
  char text[64];
  for (int precision = 15; precision <= 17; ++precision) {
    std::snprintf(text, sizeof text, "%.*g", precision, value);
    if (std::strtod(text, nullptr) == value) {
      break;
    }
  }
  std::string out = text;
  // Lowercase e becomes E, and .0 is added only when the text has neither a point nor an exponent.
  // So 12 becomes 12.0, while 1e+16 becomes 1E+16 with nothing added.
  const size_t e = out.find('e');
  if (e != std::string::npos) {
    out[e] = 'E';
  }
  if (out.find('.') == std::string::npos && out.find('E') == std::string::npos) {
    out += ".0";
  }
  return out;
}

// Gathers values likely to show formatting differences, from a fixed seed so every run tests the
// same set. It includes signed zeros and extremes and the integers at the edge of exact double
// precision. It also covers each power of ten with its neighbours, prices on tick grids, random
// bit patterns, subnormals, and large values with short decimal parts.
std::vector<double> sampleValues() {
  std::vector<double> values = {
      0.0,
      -0.0,
      1.0,
      -1.0,
      DBL_MAX,
      -DBL_MAX,
      DBL_MIN,
      -DBL_MIN,
      std::numeric_limits<double>::denorm_min(),
      -std::numeric_limits<double>::denorm_min(),
      std::nextafter(DBL_MIN, 0.0),
      std::nextafter(DBL_MAX, 0.0),
      9007199254740992.0,
      9007199254740993.0,
      0.1 + 0.2,
      1.0 / 3.0,
  };
  // Where %g switches between fixed and exponent form, and its neighbours.
  for (int exponent = -330; exponent <= 310; ++exponent) {
    // pow overflows to infinity past about 1e308, where the loop stops. Powers below the smallest
    // subnormal come out as zero and are still added.
    const double power = std::pow(10.0, exponent);
    if (!std::isfinite(power)) {
      break;
    }
    values.push_back(power);
    values.push_back(std::nextafter(power, 0.0));
    values.push_back(std::nextafter(power, HUGE_VAL));
    values.push_back(-power * 1.5);
  }
  // Prices on tick grids, the bulk of what is written.
  const double ticks[] = {0.25, 0.01, 0.1, 0.03125, 0.0001, 0.005, 1.0 / 64};
  for (double tick : ticks) {
    for (int i = 0; i < 3000; ++i) {
      values.push_back(i * 7 * tick);
      values.push_back(4500 + i * tick);
    }
  }
  // Integers of every size up to the end of exact representation and beyond.
  for (double integer = 1; integer < 1e20; integer = integer * 3 + 1) {
    values.push_back(integer);
    values.push_back(-integer);
  }
  std::mt19937_64 random(20250102);
  for (int i = 0; i < 100000; ++i) {
    // Reinterpreting 64 random bits as a double reaches every exponent and both signs. NaNs and
    // infinities are skipped because printf's text for them differs from the writer's NaN and
    // Infinity.
    const uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (std::isfinite(value)) {
      values.push_back(value);
    }
  }
  // Subnormals, whose precision is below 17 digits.
  for (int i = 0; i < 5000; ++i) {
    // Keeping only the 52 mantissa bits leaves the exponent and sign bits at zero, so every value
    // is a positive subnormal or zero.
    const uint64_t bits = random() & ((uint64_t{1} << 52) - 1);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    values.push_back(value);
  }
  std::uniform_real_distribution<double> prices(0, 100000);
  for (int i = 0; i < 20000; ++i) {
    values.push_back(prices(random));
  }
  // Large values with a few decimal places, whose decimals run past 15 digits.
  std::uniform_real_distribution<double> exponents(5, 16);
  for (int i = 0; i < 20000; ++i) {
    // Rounding 10 raised to a random power between 5 and 16 gives an integer from 1e5 to 1e16.
    // Adding eighths or hundredths then pushes the total digits past 15, where %.15g no longer
    // reads back.
    const double large = std::round(std::pow(10.0, exponents(random)));
    values.push_back(large + (i % 8) * 0.125);
    values.push_back(large + (i % 100) * 0.01);
  }
  return values;
}

TEST(JsonNumber, MatchesPrintfAndReadsBackForManyValues) {
  // The reference relies on printf and strtod writing and reading a point, so a process started
  // with another numeric locale stops here instead of reporting every value.
  ASSERT_STREQ(std::localeconv()->decimal_point, ".");
  int mismatches = 0;
  for (double value : sampleValues()) {
    const std::string text = jsonNumber(value);
    char* end = nullptr;
    const double back = std::strtod(text.c_str(), &end);
    // Reading back must consume the whole text, give the same double and keep the sign bit, which
    // catches a lost minus on negative zero.
    const bool readsBack =
        *end == '\0' && back == value && std::signbit(back) == std::signbit(value);
    const std::string expected = referenceNumber(value);
    if (text != expected || !readsBack) {
      ADD_FAILURE() << "expected " << expected << ", wrote " << text;
      // Reporting stops after 20 failures so that a systematic difference does not flood the
      // output.
      if (++mismatches == 20) {
        break;
      }
    }
  }
}

// Switches the process to a locale whose decimal separator is a comma for the
// life of the object, and back.
class CommaDecimalLocale {
 public:
  // Copies the current locale name, then tries common spellings of a German locale on Linux and
  // Windows. It keeps the first that exists and really uses a comma. If none does, the saved
  // locale is put back and active() stays false.
  CommaDecimalLocale() {
    const char* current = std::setlocale(LC_ALL, nullptr);
    // The name is copied at once because later setlocale calls may overwrite the string the
    // returned pointer refers to.
    saved_ = current ? current : "C";
    const char* names[] = {"de_DE.UTF-8",         "de_DE.utf8", "de_DE",
                           "German_Germany.1252", "German",     "deu"};
    for (const char* name : names) {
      if (std::setlocale(LC_ALL, name) && std::strcmp(std::localeconv()->decimal_point, ",") == 0) {
        active_ = true;
        return;
      }
    }
    std::setlocale(LC_ALL, saved_.c_str());
  }
  ~CommaDecimalLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
  CommaDecimalLocale(const CommaDecimalLocale&) = delete;
  CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

  bool active() const { return active_; }

 private:
  std::string saved_;
  bool active_ = false;
};

// The expected texts are taken before the switch, while the C locale is in effect, so the writer
// is compared with itself.
TEST(JsonNumber, IgnoresACommaDecimalLocale) {
  std::vector<double> values = {0.25, 4500.25, 0.1 + 0.2, 3e-05,   1.2345678901234568e17,
                                -0.0, 12,      1e15,      DBL_MAX, 4.94e-320};
  std::vector<std::string> inC;
  for (double value : values) {
    inC.push_back(jsonNumber(value));
  }
  CommaDecimalLocale locale;
  if (!locale.active()) {
    GTEST_SKIP() << "no locale with a comma decimal separator here";
  }
  char probe[16];
  // This probe proves printf's output really changes to 1,50, so the equal results that follow
  // show the writer does not depend on the locale.
  std::snprintf(probe, sizeof probe, "%.2f", 1.5);
  ASSERT_STREQ(probe, "1,50");
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(jsonNumber(values[i]), inC[i]);
  }
  EXPECT_EQ(jsonNumber(4500.25), "4500.25");
}

}  // namespace
}  // namespace tvx
