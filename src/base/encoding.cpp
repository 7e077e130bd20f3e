/*
 * Holds the portable codecs: base64 in the standard or URL-safe alphabet, and a self-contained
 * SHA-1. The encoder walks the input in 3-byte groups and handles a 1- or 2-byte tail apart. The
 * decoder feeds 6 bits per character into an accumulator and emits a byte whenever 8 are
 * available. sha1Digest runs sha1Block over each full 64-byte block, then over one or two padded
 * final blocks built on the stack.
 */
#include "base/encoding.h"

#include <cstring>

namespace tvx {
namespace {

// The two alphabets differ only in their last two characters, which give values 62 and 63.
const char kStandardAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kUrlSafeAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Value of a base64 character, -1 for characters that are skipped, -2 for
// characters that end decoding.
int base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  // Both alphabets map onto the same values here, which is why mixed text decodes.
  if (c == '+' || c == '-')
    return 62;
  if (c == '/' || c == '_')
    return 63;
  if (c == '\r' || c == '\n' || c == ' ' || c == '=')
    return -1;
  return -2;
}

uint32_t rotateLeft(uint32_t value, int bits) {
  // Only valid for `bits` from 1 to 31; the callers pass 1, 5 and 30.
  return (value << bits) | (value >> (32 - bits));
}

void sha1Block(uint32_t state[5], const uint8_t block[64]) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i) {
    // Words are read big-endian, as SHA-1 requires.
    w[i] = static_cast<uint32_t>(block[4 * i]) << 24 |
           static_cast<uint32_t>(block[4 * i + 1]) << 16 |
           static_cast<uint32_t>(block[4 * i + 2]) << 8 | block[4 * i + 3];
  }
  // Expands the 16 message words to the 80-word schedule, one word per round.
  for (int i = 16; i < 80; ++i)
    w[i] = rotateLeft(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    const uint32_t temp = rotateLeft(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = rotateLeft(b, 30);
    b = a;
    a = temp;
  }
  // The block's result is added into the running state, which chains blocks together.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

}  // namespace

std::string base64Encode(const void* data, uint64_t length, bool urlSafe) {
  const char* alphabet = urlSafe ? kUrlSafeAlphabet : kStandardAlphabet;
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::string out;
  // Four characters per started group of three bytes, for example 4 bytes reserve (4+2)/3*4 = 8.
  // The URL-safe form may use fewer.
  out.reserve(static_cast<size_t>((length + 2) / 3 * 4));
  uint64_t i = 0;
  for (; i + 3 <= length; i += 3) {
    // Example: "Man" gives v = 0x4D616E, whose four 6-bit groups 19, 22, 5, 46 encode as "TWFu".
    const uint32_t v = static_cast<uint32_t>(bytes[i]) << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  // One leftover byte yields 2 characters and two yield 3. For example "Ma" gives "TWE", and the
  // standard alphabet appends '=' to make "TWE=".
  if (length - i == 1) {
    const uint32_t v = static_cast<uint32_t>(bytes[i]) << 16;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    if (!urlSafe)
      out += "==";
  } else if (length - i == 2) {
    const uint32_t v = static_cast<uint32_t>(bytes[i]) << 16 | bytes[i + 1] << 8;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (!urlSafe)
      out += '=';
  }
  return out;
}

bool base64Decode(const std::string& text, std::vector<uint8_t>& out) {
  out.clear();
  // An upper bound: each 4 characters give at most 3 bytes, plus room for a partial group.
  out.reserve(text.size() / 4 * 3 + 3);
  uint32_t accumulator = 0;
  int bits = 0;
  for (unsigned char c : text) {
    const int value = base64Value(c);
    if (value == -1)
      continue;
    if (value == -2)
      return false;
    // Older bits shift out of the 32-bit accumulator, which does no harm because only the low
    // bits+8 are ever read. Tracing "TWE": T(19) and W(22) give 1238 with 12 bits, so 77 ('M') is
    // emitted and 4 bits remain. Adding E(4) then emits 97 ('a'), and the last 2 bits are dropped.
    accumulator = (accumulator << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>((accumulator >> bits) & 0xFF));
    }
  }
  return true;
}

std::string base64DecodeToString(const std::string& text) {
  std::vector<uint8_t> bytes;
  if (!base64Decode(text, bytes))
    return std::string();
  return std::string(bytes.begin(), bytes.end());
}

void sha1Digest(const void* data, uint64_t length, uint8_t digest[20]) {
  uint32_t state[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint64_t offset = 0;
  // Whole 64-byte blocks are hashed straight from the input. Only the remainder, 0 to 63 bytes, is
  // copied into `tail`.
  for (; offset + 64 <= length; offset += 64)
    sha1Block(state, bytes + offset);

  // The tail, the 0x80 marker and the bit length fill one or two final blocks.
  uint8_t tail[128] = {};
  const size_t rest = static_cast<size_t>(length - offset);
  if (rest > 0)
    std::memcpy(tail, bytes + offset, rest);
  tail[rest] = 0x80;
  // The 0x80 byte and the 8-byte length must fit after the rest. With 55 bytes left, 55+9 = 64
  // fits one block; with 56, it takes 65, so two blocks are needed.
  const size_t tailLength = rest + 1 + 8 <= 64 ? 64 : 128;
  // The length goes in as a big-endian bit count at the very end of the last block.
  const uint64_t bitLength = length * 8;
  for (int i = 0; i < 8; ++i) {
    tail[tailLength - 1 - i] = static_cast<uint8_t>(bitLength >> (8 * i));
  }
  sha1Block(state, tail);
  if (tailLength == 128)
    sha1Block(state, tail + 64);

  // The five state words become the 20-byte digest, most significant byte first.
  for (int i = 0; i < 5; ++i) {
    digest[4 * i] = static_cast<uint8_t>(state[i] >> 24);
    digest[4 * i + 1] = static_cast<uint8_t>(state[i] >> 16);
    digest[4 * i + 2] = static_cast<uint8_t>(state[i] >> 8);
    digest[4 * i + 3] = static_cast<uint8_t>(state[i]);
  }
}

}  // namespace tvx
