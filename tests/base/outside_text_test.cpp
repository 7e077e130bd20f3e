#include "base/outside_text.h"

#include <gtest/gtest.h>

namespace tvx {
namespace {

TEST(EscapeOutsideText, ShowsEveryControlByteAsAVisibleEscape) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"subscribe", "subscribe"},
      {"", ""},
      {"a\r\nTervanix Bridge: fake line", "a\\r\\nTervanix Bridge: fake line"},
      {"tab\there", "tab\\there"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
      {"back\\slash and \"quotes\"", "back\\slash and \"quotes\""},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
      // A lead byte never swallows a control byte as its continuation.
      {"\xE2\n\n", "\xE2\\n\\n"},
      {"\xFF\xC3", "\xFF\xC3"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(escapeOutsideText(c.in), c.out) << c.in;
}

TEST(EscapeOutsideText, CutsAt200BytesOnAWholeEscapeOrCharacter) {
  EXPECT_EQ(escapeOutsideText(std::string(200, 'x')), std::string(200, 'x'));
  EXPECT_EQ(escapeOutsideText(std::string(201, 'x')), std::string(200, 'x') + "...");
  EXPECT_EQ(escapeOutsideText(std::string(1 << 20, 'x')), std::string(200, 'x') + "...");
  // 199 bytes, then an escape that would end past 200: the escape goes whole.
  EXPECT_EQ(escapeOutsideText(std::string(199, 'x') + "\n"), std::string(199, 'x') + "...");
  EXPECT_EQ(escapeOutsideText(std::string(198, 'x') + "\n"), std::string(198, 'x') + "\\n");
  // A two-byte character that would straddle the cut goes whole too.
  EXPECT_EQ(escapeOutsideText(std::string(199, 'x') + "\xC3\xA9"), std::string(199, 'x') + "...");
  // A megabyte of line breaks still gives 200 bytes.
  EXPECT_EQ(escapeOutsideText(std::string(1 << 20, '\n')).size(), 203u);
}

}  // namespace
}  // namespace tvx
