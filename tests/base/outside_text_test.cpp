#include "base/outside_text.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tvx {
namespace {

// The UTF-8 bytes of a code point of the Basic Multilingual Plane past U+07FF.
std::string utf8(uint32_t point) {
  return {static_cast<char>(0xE0 | (point >> 12)), static_cast<char>(0x80 | ((point >> 6) & 0x3F)),
          static_cast<char>(0x80 | (point & 0x3F))};
}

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

TEST(EscapeOutsideText, ShowsFormatCharactersAsCodePointsAndTheirNeighboursAsTheyAre) {
  const struct {
    uint32_t point;
    const char* shown;  // nullptr: the character itself
  } cases[] = {
      // zero-width characters and the directional marks
      {0x200A, nullptr},
      {0x200B, "\\u200b"},
      {0x200F, "\\u200f"},
      {0x2010, nullptr},
      // embeddings and overrides
      {0x2029, nullptr},
      {0x202A, "\\u202a"},
      {0x202E, "\\u202e"},
      {0x202F, nullptr},
      // isolates
      {0x2065, nullptr},
      {0x2066, "\\u2066"},
      {0x2069, "\\u2069"},
      {0x206A, nullptr},
      // the byte-order mark
      {0xFEFE, nullptr},
      {0xFEFF, "\\ufeff"},
      {0xFF00, nullptr},
  };
  for (const auto& c : cases) {
    const std::string shown = c.shown ? c.shown : utf8(c.point);
    EXPECT_EQ(escapeOutsideText("paid" + utf8(c.point) + "dessert"), "paid" + shown + "dessert")
        << std::hex << c.point;
  }
  // An overlong form of a right-to-left override is shown as the override.
  EXPECT_EQ(escapeOutsideText("a\xF0\x82\x80\xAE"
                              "b"),
            "a\\u202eb");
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
  // The override's three bytes would fit; its six-byte escape would not.
  EXPECT_EQ(escapeOutsideText(std::string(197, 'x') + utf8(0x202E)), std::string(197, 'x') + "...");
  EXPECT_EQ(escapeOutsideText(std::string(194, 'x') + utf8(0x202E)),
            std::string(194, 'x') + "\\u202e");
  // A megabyte of line breaks still gives 200 bytes.
  EXPECT_EQ(escapeOutsideText(std::string(1 << 20, '\n')).size(), 203u);
}

}  // namespace
}  // namespace tvx
