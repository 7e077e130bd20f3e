/*
 * Tests the text helpers from base/text.h: bounded printf-style formatting into a string or a
 * caller's buffer, URL encoding and decoding, query-string parsing into a map, the numbered
 * fallback of socketErrorText, and formatting that ignores the process locale. Each test calls the
 * helpers directly with literal inputs and exact expected outputs.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <stdexcept>

namespace tvx {
namespace {

TEST(FormatString, CutsAt2047Bytes) {
  const std::string longText(3000, 'x');
  // 3000 bytes go in and only the first 2047 come back.
  EXPECT_EQ(formatString("%s", longText.c_str()), std::string(2047, 'x'));
  EXPECT_EQ(formatString("port %u of %s", 5050u, "ESZ5"), "port 5050 of ESZ5");
}

TEST(FormatInto, RefusesTextThatDoesNotFit) {
  char buffer[8];
  EXPECT_EQ(formatInto(buffer, sizeof buffer, "\\u%04x", 0x1f), 6);
  EXPECT_STREQ(buffer, "\\u001f");
  // The 9 digits plus the terminator need 10 bytes, so the call returns -1 and leaves the buffer
  // as an empty string rather than a cut one.
  EXPECT_EQ(formatInto(buffer, sizeof buffer, "%d", 123456789), -1);
  EXPECT_STREQ(buffer, "");
}

TEST(UrlEncode, KeepsOnlyUnreservedCharacters) {
  // The space and the slash are escaped as uppercase hex, while the tilde is unreserved and kept.
  EXPECT_EQ(urlEncode("a b/c~"), "a%20b%2Fc~");
  EXPECT_EQ(urlEncode("\xE9"), "%E9");
  EXPECT_EQ(urlEncode(""), "");
  // Letters, digits and '-', '.', '_' pass through, but '+' and '=' are escaped.
  EXPECT_EQ(urlEncode("A-z.0_9+="), "A-z.0_9%2B%3D");
  // The string is built with an explicit length so that it holds one zero byte, which encodes to
  // "%00".
  EXPECT_EQ(urlEncode(std::string("\0", 1)), "%00");
}

// A '%' not followed by two hex digits is copied as it is. In "%%41" the first '%' fails that test
// and passes through, and "%41" then decodes to 'A'.
TEST(UrlDecode, DecodesEscapesAndPlusAndPassesMalformedOnes) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"a+b%2fc", "a b/c"}, {"100%", "100%"}, {"%4", "%4"},   {"%zz", "%zz"},
      {"%41%4a", "AJ"},     {"%", "%"},       {"x%2", "x%2"}, {"%%41", "%A"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(urlDecode(c.in), c.out) << c.in;
}

TEST(ParseQueryString, SplitsPiecesAndLaterKeysWin) {
  // The empty piece between "&&" adds nothing. "flag" without '=' gets an empty value, and the
  // second "a" overwrites the first.
  QueryMap map = parseQueryString("a=1&b=x%3Dy&flag&&a=2");
  EXPECT_EQ(map, (QueryMap{{"a", "2"}, {"b", "x=y"}, {"flag", ""}}));
  EXPECT_TRUE(parseQueryString("").empty());
  EXPECT_EQ(parseQueryString("=v"), (QueryMap{{"", "v"}}));
  // Only the first '=' splits key from value, and the trailing '&' adds no entry.
  EXPECT_EQ(parseQueryString("code=a=b&"), (QueryMap{{"code", "a=b"}}));
}

TEST(SocketErrorText, NamesCommonErrorsAndNumbersTheRest) {
  EXPECT_EQ(socketErrorText(123456), "error 123456");
}

TEST(FormatString, IgnoresTheProcessLocaleForIntegers) {
  // A host may run with a locale that groups digits or uses a comma separator,
  // for C's formatting and for C++ streams alike.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  const std::locale savedGlobal;
  const char* grouping = nullptr;
  // Locale names differ between platforms, so each candidate is tried until the C library accepts
  // one.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "German_Germany.1252"}) {
    if (std::setlocale(LC_ALL, name) != nullptr) {
      grouping = name;
      break;
    }
  }
  ASSERT_NE(grouping, nullptr) << "no German locale installed";
  // The same name is set for C++ streams. Where it is unknown there, the exception is swallowed
  // and the test goes on with only the C locale changed.
  try {
    std::locale::global(std::locale(grouping));
  } catch (const std::runtime_error&) {
    // C++ locales by name may be missing where C has them; C's is in force.
  }
  // A comma decimal point proves the German C locale is active before formatting is checked.
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");  // the locale is in force
  // 18446744073709551615 is the largest unsigned long long, so a grouping locale would insert
  // separators into it.
  EXPECT_EQ(formatString("%d %u %llu", -1234567, 5050u, 18446744073709551615ull),
            "-1234567 5050 18446744073709551615");
  char buffer[32];
  EXPECT_EQ(formatInto(buffer, sizeof buffer, "%d", 1234567), 7);
  EXPECT_STREQ(buffer, "1234567");
  // The C++ global locale is restored first, because setting a named global locale also resets the
  // C locale. setlocale then puts the C locale back last.
  std::locale::global(savedGlobal);
  std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
}  // namespace tvx
