/*
 * Checks that utf8ToWide converts empty, ASCII and multibyte UTF-8 text, and that it replaces an
 * invalid byte with U+FFFD.
 */
#include "base/wide_text.h"

#include <gtest/gtest.h>

namespace tvx {
namespace {

TEST(Utf8ToWide, ConvertsAndReplacesInvalidSequences) {
  EXPECT_EQ(utf8ToWide(""), L"");
  EXPECT_EQ(utf8ToWide("login.example.com"), L"login.example.com");
  EXPECT_EQ(utf8ToWide("caf\xC3\xA9 \xE2\x82\xAC"), L"caf\u00e9 \u20ac");
  // The literal is split so that the escape "\xFF" cannot absorb the 'b' as a further hex digit.
  EXPECT_EQ(utf8ToWide("a\xFF"
                       "b"),
            L"a\uFFFDb");
}

}  // namespace
}  // namespace tvx
