/*
 * Checks the base64 encoder and decoder in both alphabets, the SHA-1 digest against known digests
 * and a WebSocket accept value, the SHA-256 base64url form, and the random base64url tokens. The
 * helpers turn byte buffers into strings or lowercase hex so that each result can be compared with
 * a literal.
 */
#include "base/encoding.h"

#include <gtest/gtest.h>

#include <set>

namespace tvx {
namespace {

std::string encode(const std::string& bytes, bool urlSafe) {
  return base64Encode(bytes.data(), bytes.size(), urlSafe);
}

// Each byte gives two digits, high nibble first, so 0xA9 becomes "a9" and a 20-byte digest becomes
// 40 characters.
std::string hex(const uint8_t* bytes, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

std::string sha1Hex(const std::string& message) {
  uint8_t digest[20];
  sha1Digest(message.data(), message.size(), digest);
  return hex(digest, sizeof digest);
}

// The URL-safe column drops the '=' padding and uses '-' and '_' where the standard alphabet uses
// '+' and '/'. Each column must also decode back to the same bytes.
TEST(Base64Encode, BothAlphabets) {
  const struct {
    std::string bytes;
    const char* standard;
    const char* urlSafe;
  } cases[] = {
      {"", "", ""},
      {std::string("\0", 1), "AA==", "AA"},
      {"ab", "YWI=", "YWI"},
      {"abc", "YWJj", "YWJj"},
      {"\xFB\xFF", "+/8=", "-_8"},
      {"hello world!", "aGVsbG8gd29ybGQh", "aGVsbG8gd29ybGQh"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode(c.bytes, false), c.standard);
    EXPECT_EQ(encode(c.bytes, true), c.urlSafe);
    EXPECT_EQ(base64DecodeToString(c.standard), c.bytes);
    EXPECT_EQ(base64DecodeToString(c.urlSafe), c.bytes);
  }
}

TEST(Base64Decode, SkipsSpacingAndPaddingAndStopsAtForeignBytes) {
  const struct {
    std::string text;
    bool ok;
    std::string bytes;
  } cases[] = {
      {"YW Jj\r\n", true, "abc"},
      {"YWJj=YWJj", true, "abcabc"},
      {"YWJ", true, "ab"},
      {"", true, ""},
      {"YW\tJj", false, "a"},
      {"YW*Jj", false, "a"},
      {"YWJj\xC3\xA9", false, "abc"},
      {"+/8", true, "\xFB\xFF"},
      {"-_8", true, "\xFB\xFF"},
  };
  for (const auto& c : cases) {
    // The vector starts non-empty, so the expected bytes show that decoding replaces earlier
    // content rather than appending to it.
    std::vector<uint8_t> out{1, 2, 3};
    EXPECT_EQ(base64Decode(c.text, out), c.ok) << c.text;
    EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes) << c.text;
  }
  // When decoding fails, the string form gives an empty result rather than the bytes decoded
  // before the failure.
  EXPECT_EQ(base64DecodeToString("YW\tJj"), "");
  EXPECT_EQ(base64DecodeToString("AA=="), std::string("\0", 1));
}

TEST(Sha1Digest, MatchesPublishedDigests) {
  EXPECT_EQ(sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(sha1Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(sha1Hex(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
  // Lengths around the block and padding boundaries.
  EXPECT_EQ(sha1Hex(std::string(55, 'a')), "c1c8bbdc22796e28c0e15163d20899b65621d65a");
  EXPECT_EQ(sha1Hex(std::string(56, 'a')), "c2db330f6083854c99d4b5bfb6e8f29f201be699");
  EXPECT_EQ(sha1Hex(std::string(64, 'a')), "0098ba824b5c16427bd7a1122a5a442a25ec644d");
}

TEST(Sha1Digest, WebSocketAcceptValueOfTheSampleHandshake) {
  const std::string input = "dGhlIHNhbXBsZSBub25jZQ==258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  uint8_t digest[20];
  sha1Digest(input.data(), input.size(), digest);
  // A 20-byte digest is six full 3-byte groups plus 2 bytes, so it encodes to 24 + 4 = 28
  // characters ending in one '='.
  EXPECT_EQ(base64Encode(digest, 20, false), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(Sha256Base64Url, PkceChallengeOfThePublishedVerifier) {
  EXPECT_EQ(sha256Base64Url("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // A 32-byte digest without padding takes 43 characters, since 256 bits / 6 rounds up to 43.
  EXPECT_EQ(sha256Base64Url("").size(), 43u);
}

TEST(RandomBase64Url, LengthsAlphabetAndNoRepeats) {
  EXPECT_EQ(randomBase64Url(0), "");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string state = randomBase64Url(32);
    const std::string verifier = randomBase64Url(48);
    // 32 random bytes give 43 characters, and 48 bytes, a multiple of 3, give exactly 64.
    ASSERT_EQ(state.size(), 43u);
    ASSERT_EQ(verifier.size(), 64u);
    EXPECT_EQ(
        state.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos);
    // One set holds both lengths, so any repeat among the 100 tokens fails the test.
    EXPECT_TRUE(seen.insert(state).second);
    EXPECT_TRUE(seen.insert(verifier).second);
  }
}

}  // namespace
}  // namespace tvx
