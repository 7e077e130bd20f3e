/*
 * Scans JSON text by byte offsets. findValueStart locates a key's value. getStringField and
 * getFirstArrayString then cut out a string body or a raw token, and jsonUnescape resolves the
 * escapes in string bodies.
 */
#include "json/field_reader.h"

namespace tvx {

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

size_t skipSpace(std::string_view text, size_t at) {
  while (at < text.size() && isSpace(text[at])) {
    ++at;
  }
  return at;
}

// The bytes between the quote at `open` and the next unescaped quote, or the
// end of the text when the string is unterminated.
std::string_view stringBody(std::string_view text, size_t open) {
  size_t at = open + 1;
  while (at < text.size() && text[at] != '"') {
    at += text[at] == '\\' ? 2 : 1;
  }
  if (at > text.size()) {
    at = text.size();
  }
  return text.substr(open + 1, at - open - 1);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// The value of the hexadecimal digits that lead `digits`; 0 when there are none.
unsigned leadingHex(std::string_view digits) {
  unsigned value = 0;
  for (char c : digits) {
    const int digit = hexDigit(c);
    if (digit < 0) {
      break;
    }
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return value;
}

void appendUtf8(std::string& out, unsigned value) {
  if (value < 0x80) {
    out += static_cast<char>(value);
  } else if (value < 0x800) {
    out += static_cast<char>(0xC0 | (value >> 6));
    out += static_cast<char>(0x80 | (value & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (value >> 12));
    out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (value & 0x3F));
  }
}

char simpleEscape(char c) {
  switch (c) {
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      // The quote, slash and backslash escapes, and any unknown one, stand for
      // the escaped byte itself.
      return c;
  }
}

}  // namespace

uint64_t findValueStart(std::string_view text, std::string_view key) {
  std::string pattern;
  pattern.reserve(key.size() + 2);
  pattern += '"';
  pattern += key;
  pattern += '"';
  size_t from = 0;
  for (;;) {
    const size_t found = text.find(pattern, from);
    if (found == std::string_view::npos) {
      return kJsonValueNotFound;
    }
    const size_t at = skipSpace(text, found + pattern.size());
    if (at >= text.size()) {
      return kJsonValueNotFound;
    }
    // A quoted key followed by something other than a colon is a value, not a key, so the search
    // resumes after it. In {"a":"port","port":5} the first "port" is followed by a comma and is
    // skipped. Progress is guaranteed because at lies past found.
    if (text[at] == ':') {
      return skipSpace(text, at + 1);
    }
    from = at;
  }
}

std::string getStringField(std::string_view text, std::string_view key) {
  const uint64_t start = findValueStart(text, key);
  // This covers both kJsonValueNotFound and a colon with only whitespace after it, where start
  // equals the text's size.
  if (start >= text.size()) {
    return std::string();
  }
  const size_t at = static_cast<size_t>(start);
  if (text[at] == '"') {
    return jsonUnescape(stringBody(text, at));
  }
  const size_t end = text.find_first_of(",}] \r\n\t", at);
  // With no delimiter the token runs to the end of the text, because npos as a length means the
  // rest.
  const std::string_view token = text.substr(at, end == std::string_view::npos ? end : end - at);
  if (token == "null") {
    return std::string();
  }
  return std::string(token);
}

std::string getFirstArrayString(std::string_view text, std::string_view key) {
  const uint64_t start = findValueStart(text, key);
  if (start >= text.size() || text[static_cast<size_t>(start)] != '[') {
    return std::string();
  }
  const size_t at = skipSpace(text, static_cast<size_t>(start) + 1);
  if (at >= text.size() || text[at] != '"') {
    return std::string();
  }
  return jsonUnescape(stringBody(text, at));
}

std::string jsonUnescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    // A lone trailing backslash is copied as it stands, so text[at + 1] is only read when it
    // exists.
    if (c != '\\' || at + 1 == text.size()) {
      out += c;
      ++at;
      continue;
    }
    const char escaped = text[at + 1];
    at += 2;
    if (escaped != 'u') {
      out += simpleEscape(escaped);
      continue;
    }
    if (text.size() - at < 4) {
      continue;
    }
    appendUtf8(out, leadingHex(text.substr(at, 4)));
    at += 4;
  }
  return out;
}

}  // namespace tvx
