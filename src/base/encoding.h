#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tvx {

// Base64 of `length` bytes: the standard alphabet with '=' padding, or the
// URL-safe alphabet ('-', '_') without padding.
std::string base64Encode(const void* data, uint64_t length, bool urlSafe);

// Decodes either alphabet (they may be mixed); CR, LF, space and '=' are
// skipped wherever they stand and padding is never required. False at the first
// other character; `out` (cleared first) then holds only what came before it.
bool base64Decode(const std::string& text, std::vector<uint8_t>& out);

// The decoded bytes as a string, or "" when the text is not base64.
std::string base64DecodeToString(const std::string& text);

// SHA-1 of `length` bytes into `digest` (20 bytes).
void sha1Digest(const void* data, uint64_t length, uint8_t digest[20]);

// URL-safe base64 (43 characters) of the SHA-256 of `text`: the PKCE S256 code
// challenge. "" when the platform's hash fails.
std::string sha256Base64Url(const std::string& text);

// `byteCount` bytes from the operating system's secure random source, URL-safe
// base64 without padding (43 characters for 32 bytes, 64 for 48). "" in the
// unheard-of case that no secure source answers: a predictable token would be
// worse than none.
std::string randomBase64Url(uint64_t byteCount);

}  // namespace tvx
