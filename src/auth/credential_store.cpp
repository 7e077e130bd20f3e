/*
 * Persists the sign-in tokens to one file and reads them back. Saving serializes the three tokens
 * to a small JSON object, protects it and wipes the plain copy. It then base64-encodes the blob
 * and writes it beside the e-mail and expiry. Loading reverses each step and commits to the
 * caller's tokens only once all of them succeed. The version check comes before any decryption, so
 * a file of another version is refused without touching the blob.
 */
#include "auth/credential_store.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "auth/token_protector.h"
#include "base/encoding.h"
#include "base/files.h"
#include "base/log_queue.h"
#include "base/text.h"
#include "base/utc_time.h"
#include "json/field_reader.h"
#include "json/json_writer.h"

namespace tvx {
namespace {

// Set as loadCredentials' error: these are the only two cases that report one.
constexpr char kUnsupportedVersion[] = "unsupported auth store version";
constexpr char kCannotDecrypt[] = "stored credentials could not be decrypted; please sign in again";

std::string tokenBlobText(const AuthTokens& tokens) {
  return "{\"access_token\":" + jsonQuote(tokens.accessToken) +
         ",\"id_token\":" + jsonQuote(tokens.idToken) +
         ",\"refresh_token\":" + jsonQuote(tokens.refreshToken) + "}";
}

// Kept byte for byte as earlier versions of the module wrote it, so their files
// and ours read alike: CR LF line ends, none after the closing brace.
std::string credentialFileText(const AuthTokens& tokens, const std::string& blob) {
  // The expiry is stored as a UTC stamp text, which loadCredentials turns back into seconds with
  // parseUtcStamp.
  return "{\r\n  \"version\": 1,\r\n  \"email\": " + jsonQuote(tokens.email) +
         ",\r\n  \"expiresUtc\": " + jsonQuote(utcStampFromSeconds(tokens.expiresUtc)) +
         ",\r\n  \"protected\": " + jsonQuote(blob) + "\r\n}";
}

}  // namespace

std::string credentialFilePath() {
  return appDataFilePath("sierra_auth.json");
}

bool saveCredentials(const AuthTokens& tokens) {
  std::vector<uint8_t> blob;
  unsigned long errorCode = 0;
  std::string plain = tokenBlobText(tokens);
  // errorCode is filled only for the log line below; the caller just sees false.
  const bool isProtected = protectTokens(plain, blob, errorCode);
  // The plain tokens should not linger in freed memory.
  std::fill(plain.begin(), plain.end(), '\0');
  if (!isProtected) {
    postLog(kLogError,
            formatString("Tervanix Bridge: failed to protect auth tokens (error %lu)", errorCode));
    return false;
  }
  const std::string text =
      credentialFileText(tokens, base64Encode(blob.data(), blob.size(), false));
  const std::string path = credentialFilePath();
  if (!writeWholeFile(path, text)) {
    postLog(kLogError, "Tervanix Bridge: failed to write " + path);
    return false;
  }
  return true;
}

bool loadCredentials(AuthTokens& tokens, std::string& error) {
  error.clear();
  std::string text;
  // A missing or empty file returns false with error left clear, which callers can tell apart from
  // a damaged file.
  if (!readWholeFile(credentialFilePath(), text) || text.empty())
    return false;

  // strtol reads what it can ("1x" is 1) and gives 0 when no digit leads.
  if (std::strtol(getStringField(text, "version").c_str(), nullptr, 10) != 1) {
    error = kUnsupportedVersion;
    return false;
  }
  AuthTokens loaded;
  loaded.email = getStringField(text, "email");
  // Filled into a local copy: if decryption fails below, the caller's tokens keep their earlier
  // values.
  loaded.expiresUtc = parseUtcStamp(getStringField(text, "expiresUtc"));

  std::vector<uint8_t> blob;
  std::string plain;
  // A blob that decodes to nothing is treated like one that cannot be opened.
  if (!base64Decode(getStringField(text, "protected"), blob) || blob.empty() ||
      !unprotectTokens(blob, plain)) {
    error = kCannotDecrypt;
    return false;
  }
  loaded.accessToken = getStringField(plain, "access_token");
  loaded.idToken = getStringField(plain, "id_token");
  loaded.refreshToken = getStringField(plain, "refresh_token");
  std::fill(plain.begin(), plain.end(), '\0');
  // An id token alone is not enough: without an access or refresh token the call returns false
  // with no error.
  if (loaded.accessToken.empty() && loaded.refreshToken.empty())
    return false;
  tokens = loaded;
  return true;
}

void deleteCredentials() {
  deleteFile(credentialFilePath());
}

}  // namespace tvx
