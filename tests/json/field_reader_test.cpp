/*
 * Checks the JSON field readers against tables of inputs and expected results. The readers covered
 * are: finding where a key's value begins, reading a string or bare token for a key, reading the
 * first string of an array, and undoing escapes. A round-trip test sends random bytes through the
 * writer's escaping and quoting and back through the readers. The last two tests cut fixed awkward
 * texts at every length and build random texts from a small JSON-like alphabet. They run every
 * reader on an exact-size heap copy, so the address sanitizer catches any read past the end.
 */
#include "json/field_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "json/json_writer.h"

namespace tvx {
namespace {

using namespace std::string_literals;

// A start is the offset of the first non-whitespace byte after the colon; in the first case
// {"type": is eight bytes, so the value starts at 8. Only a quoted key followed by optional
// whitespace and a colon counts, and nesting is ignored, so the inner "type" at 13 wins. A text
// that ends after the colon and any whitespace yields its own length, not not-found.
TEST(FindValueStart, FindsTheFirstQuotedKeyFollowedByAColon) {
  const struct {
    std::string text;
    std::string key;
    uint64_t start;
  } cases[] = {
      {R"({"type":"ping"})", "type", 8},
      {R"({"a":"type","type":"ping"})", "type", 19},
      {R"({"x":{"type":"inner"},"type":"outer"})", "type", 13},
      {"{\"port\" \t\r\n: \n 5050}", "port", 15},
      {R"({"port":)", "port", 8},
      {"{\"port\":  \r\n", "port", 12},
      {R"({"porter":1,"port":2})", "port", 19},
      {R"(["type","type"])", "type", kJsonValueNotFound},
      {R"({"type"   )", "type", kJsonValueNotFound},
      {R"({"type")", "type", kJsonValueNotFound},
      {R"({"Type":1})", "type", kJsonValueNotFound},
      {R"({type:1})", "type", kJsonValueNotFound},
      {"", "type", kJsonValueNotFound},
      {R"({"":5})", "", 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(findValueStart(c.text, c.key), c.start) << c.text;
  }
}

TEST(GetStringField, ReturnsStringContentsOrTheBareToken) {
  const struct {
    std::string text;
    std::string key;
    std::string value;
  } cases[] = {
      {R"({"a":"type","type":"ping"})", "type", "ping"},
      {R"({"x":{"type":"inner"},"type":"outer"})", "type", "inner"},
      {"{\n  \"port\": 5050,\n  \"active\": true\n}", "port", "5050"},
      {"{\n  \"port\": 5050,\n  \"active\": true\n}", "active", "true"},
      {R"({"active":false})", "active", "false"},
      {R"({"n":-1.5e3})", "n", "-1.5e3"},
      {R"({"n":7)", "n", "7"},
      {R"({"a":null,"b":1})", "a", ""},
      {R"({"a":nullx})", "a", "nullx"},
      {R"({"a":1})", "b", ""},
      {R"({"a":   })", "a", ""},
      {R"({"a":)", "a", ""},
      {R"({"a":"")", "a", ""},
      {R"({"a":{"b":1}})", "a", "{\"b\":1"},
      {R"({"a":[1,2]})", "a", "[1"},
      {R"({"m":"say \"hi\" now"})", "m", "say \"hi\" now"},
      {R"({"m":"back\\","n":1})", "m", "back\\"},
      {R"({"m":"caf\u00e9 \u20ac"})", "m", "caf\xC3\xA9 \xE2\x82\xAC"},
      {R"({"m":"unterminated)", "m", "unterminated"},
      {R"({"m":"ends in backslash\)", "m", "ends in backslash\\"},
      {R"({"m":"\)", "m", "\\"},
      {R"({"m":")", "m", ""},
      {"{\"m\":\"nul\0inside\",\"n\":1}"s, "m", "nul\0inside"s},
      {"{\"m\":12\0 34}"s, "m", "12\0"s},
      {"{\"k\0ey\":\"v\"}"s, "k\0ey"s, "v"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(getStringField(c.text, c.key), c.value) << c.text;
  }
}

// A value is returned only when the array's first element is a string. An empty array, a number
// first, a non-array value or a missing key all give empty. Spaces, newlines and tabs may sit
// between the bracket and the string, and an unterminated first string still yields its unescaped
// text.
TEST(GetFirstArrayString, ReturnsAFirstElementOnlyWhenItIsAString) {
  const struct {
    std::string text;
    std::string value;
  } cases[] = {
      {R"({"emails":["a@example.com","b@example.com"]})", "a@example.com"},
      {"{\"emails\": [ \n\t\"a\\\"b\" ]}", "a\"b"},
      {R"({"emails":[]})", ""},
      {R"({"emails":[1,"a"]})", ""},
      {R"({"emails":"a"})", ""},
      {R"({"emails":null})", ""},
      {R"({"emails":[)", ""},
      {R"({"emails":[   )", ""},
      {R"({"emails":[")", ""},
      {R"({"emails":["open)", "open"},
      {R"({"emails":["\u00e9\)", "\xC3\xA9\\"},
      {R"({"other":["a"]})", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(getFirstArrayString(c.text, "emails"), c.value) << c.text;
  }
}

TEST(JsonUnescape, ResolvesEveryEscape) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {R"(\"\/\\\b\f\n\r\t)", "\"/\\\b\f\n\r\t"},
      {R"(\x\'\ )", "x' "},
      {"plain", "plain"},
      {"", ""},
      {"\\", "\\"},
      {"ab\\", "ab\\"},
      {R"(\u0041)", "A"},
      {R"(\u00e9)", "\xC3\xA9"},
      {R"(\u00E9)", "\xC3\xA9"},
      {R"(\u07ff)", "\xDF\xBF"},
      {R"(\u0800)", "\xE0\xA0\x80"},
      {R"(\u20ac)", "\xE2\x82\xAC"},
      {R"(\uffff)", "\xEF\xBF\xBF"},
      {R"(\ud83d\ude00)", "\xED\xA0\xBD\xED\xB8\x80"},
      {R"(\u0000)", "\0"s},
      // Only the leading hexadecimal digits count; all four bytes are used.
      {R"(\u41zzX)", "AX"},
      {R"(\uzzzzX)", "\0X"s},
      {R"(\u 41fX)", "\0X"s},
      {R"(\u-001X)", "\0X"s},
      {R"(\u+7ffX)", "\0X"s},
      {R"(\u0x7fX)", "\0X"s},
      // Fewer than four bytes after the u: the escape is dropped.
      {R"(\u)", ""},
      {R"(a\u1)", "a1"},
      {R"(\u12)", "12"},
      {R"(\u123)", "123"},
      {R"(\u\u0041)", "\0"s + "41"},
      {"\\\0"s, "\0"s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jsonUnescape(c.in), c.out) << c.in;
  }
}

// Escaping must be undone exactly for every byte value: first all 256 bytes at once, then 2000
// random strings of up to 39 bytes. The fixed seed makes every run repeat the same strings. Each
// random string is also read back as the value of a one-field object, which checks that
// getStringField unescapes what jsonQuote wrote.
TEST(JsonUnescape, UndoesJsonEscapeForAnyBytes) {
  std::mt19937 random(7);
  std::string all;
  for (int byte = 0; byte < 256; ++byte) {
    all += static_cast<char>(byte);
  }
  EXPECT_EQ(jsonUnescape(jsonEscape(all)), all);
  for (int i = 0; i < 2000; ++i) {
    std::string bytes(random() % 40, '\0');
    for (char& c : bytes) {
      c = static_cast<char>(random());
    }
    ASSERT_EQ(jsonUnescape(jsonEscape(bytes)), bytes);
    ASSERT_EQ(getStringField("{\"k\":" + jsonQuote(bytes) + "}", "k"), bytes);
  }
}

// Runs every reader on a heap copy of exactly the text's bytes, with nothing
// after them, so that a read past the end trips the address sanitizer.
void readEverything(const std::string& text, const std::string& key) {
  // A buffer of exactly text.size() bytes has no terminator or spare capacity after the text, as a
  // std::string would have; for an empty text this is a valid zero-length array.
  std::unique_ptr<char[]> exact(new char[text.size()]);
  std::copy(text.begin(), text.end(), exact.get());
  const std::string_view view(exact.get(), text.size());
  const uint64_t start = findValueStart(view, key);
  // A found start may equal the length, when the value would begin right at the end, but never
  // exceed it. No reader's output may be longer than its input.
  EXPECT_TRUE(start == kJsonValueNotFound || start <= text.size()) << text;
  EXPECT_LE(getStringField(view, key).size(), text.size()) << text;
  EXPECT_LE(getFirstArrayString(view, key).size(), text.size()) << text;
  EXPECT_LE(jsonUnescape(view).size(), text.size()) << text;
}

// Each text is read at every prefix length from 0 to its full size, so a scan is tried stopping
// mid-key, mid-token and mid-escape.
TEST(FieldReader, StaysInsideTruncatedAndHostileTexts) {
  const std::string texts[] = {
      R"({"k":"a\"b\u00e9\ud83d\u12")",
      R"({"k":["x\\",1],"k":"\u)",
      R"({"k" : [ "\u0041\)",
      "{\"k\":\"\0\\\0\\u\0\0\0\0\"}"s,
      R"("k""k":"k":"k")",
      R"({"k":nullnull)",
      R"(\\\\\\\\"k":\)",
  };
  for (const std::string& text : texts) {
    for (size_t length = 0; length <= text.size(); ++length) {
      readEverything(text.substr(0, length), "k");
    }
  }
}

TEST(FieldReader, StaysInsideRandomJsonLikeBytes) {
  const char alphabet[] = "\"\\:,[]{} \tu0aFkn";
  std::mt19937 random(11);
  for (int i = 0; i < 20000; ++i) {
    std::string text(random() % 24, ' ');
    for (char& c : text) {
      c = alphabet[random() % (sizeof alphabet - 1)];
    }
    readEverything(text, "k");
  }
}

}  // namespace
}  // namespace tvx
