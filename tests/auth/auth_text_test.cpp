/*
 * Checks the two texts the sign-in shows about itself. statusText gives a fixed phrase for each
 * AuthState from 0 to 5 and an empty string for any other value. maskEmail keeps two leading
 * characters and everything from the first '@', and escapes line breaks.
 */
#include "auth/auth_text.h"

#include <gtest/gtest.h>

#include "base/outside_text.h"

namespace tvx {
namespace {

TEST(StatusText, NamesEveryStateAndNothingElse) {
  const struct {
    int value;
    const char* text;
  } cases[] = {
      {0, "Not signed in"},
      {1, "Waiting for browser sign in..."},
      {2, "Completing sign in..."},
      {3, "Signed in"},
      {4, "Refreshing sign in..."},
      {5, "Sign in failed"},
      {7, ""},
      {-1, ""},
  };
  for (const auto& c : cases) {
    // Casting 7 and -1 to AuthState shows that out-of-range values get the empty text, not some
    // neighbouring phrase.
    EXPECT_EQ(statusText(static_cast<AuthState>(c.value)), c.text) << c.value;
  }
}

TEST(MaskEmail, KeepsTwoCharactersAndTheDomain) {
  const struct {
    const char* email;
    const char* masked;
  } cases[] = {
      {"jonathan@example.com", "jo***@example.com"},  // '@' at index 8
      {"ab@x.org", "ab***@x.org"},                    // index 2: the least that shows
      {"a@x.org", "***"},                             // index 1
      {"@x.org", "***"},                              // index 0
      {"no-at-sign", "***"},
      {"jo@first@second", "jo***@first@second"},  // the first '@' counts
      {"", "(unknown)"},
      // The identity provider's text may hold anything: no line of its own.
      {"jo@x.org\r\nTervanix Bridge: fake", "jo***@x.org\\r\\nTervanix Bridge: fake"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(maskEmail(c.email), c.masked) << c.email;
  }
  const std::string huge = "jo@" + std::string(100000, 'x');
  // A 100000-byte tail must equal escapeOutsideText of the masked form, so masking comes first and
  // the result is then held within three bytes of kOutsideTextMaxBytes.
  EXPECT_EQ(maskEmail(huge), escapeOutsideText("jo***@" + std::string(100000, 'x')));
  EXPECT_LE(maskEmail(huge).size(), kOutsideTextMaxBytes + 3);
}

}  // namespace
}  // namespace tvx
