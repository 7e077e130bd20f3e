#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Pulls single values out of JSON text by key, without building a tree. The
// scanners are lenient: they ignore nesting (the first quoted key followed by
// a colon wins, at any depth), never fail loudly and give an empty text when
// a value cannot be found. They take bytes from clients, files and the
// identity provider, so they stay inside `text` whatever it holds.

namespace tvx {

// What findValueStart returns when the key has no value.
inline constexpr uint64_t kJsonValueNotFound = ~uint64_t{0};

// Offset of the first byte of the value of `key` (after the colon and any
// whitespace; equal to the text's length when nothing but whitespace follows
// the colon), or kJsonValueNotFound.
uint64_t findValueStart(std::string_view text, std::string_view key);

// The unescaped contents of a string value, or the raw token of any other
// value up to the next , } ] or whitespace. Empty when the key is absent, the
// value is null or nothing follows the colon. An unterminated string gives
// everything to the end of the text.
std::string getStringField(std::string_view text, std::string_view key);

// The unescaped first element of an array value when that element is a
// string; otherwise empty.
std::string getFirstArrayString(std::string_view text, std::string_view key);

// `text` with JSON escapes resolved. Unknown escapes keep the escaped byte, a
// trailing backslash is kept, \u takes the hexadecimal digits that lead its
// four bytes and writes the code unit as UTF-8 (surrogate halves each on
// their own); a \u with fewer than four bytes after it is dropped.
std::string jsonUnescape(std::string_view text);

}  // namespace tvx
