#pragma once

#include <cstddef>
#include <map>
#include <string>

// printf-style helpers for short texts. They format integers and texts only:
// floating-point values go through jsonNumber, which ignores the process
// locale (the host may have set one with a comma decimal separator).

#if defined(__clang__)
#define TVX_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#elif defined(__GNUC__)
#define TVX_PRINTF(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#else
#define TVX_PRINTF(fmt, args)
#endif

namespace tvx {

// Formats into a 2048-byte buffer; output beyond 2047 bytes is cut silently.
// Long texts that must stay whole (messages, file contents) are appended instead.
std::string formatString(const char* format, ...) TVX_PRINTF(1, 2);

// Formats into the caller's buffer; returns the character count, or -1 when
// formatting fails or the text would not fit.
int formatInto(char* buffer, size_t size, const char* format, ...) TVX_PRINTF(3, 4);

// Percent-encodes every byte outside RFC 3986's unreserved set ("%20" for space).
std::string urlEncode(const std::string& text);

// Decodes "%XX" escapes and '+' as space; malformed escapes pass through.
std::string urlDecode(const std::string& text);

using QueryMap = std::map<std::string, std::string>;

// Splits "a=1&b=2" into a map; a later duplicate key wins.
QueryMap parseQueryString(const std::string& query);

// `text` with the ASCII letters A-Z in lower case; other bytes as they are.
std::string asciiLowerCase(std::string text);

// `text` without any of the bytes in `blanks` at either end.
std::string trimmed(const std::string& text, const char* blanks);

// Short English text for a socket error code of this platform.
std::string socketErrorText(int code);

}  // namespace tvx
