/*
 * Computes the URL-safe base64 SHA-256 of a string through OpenSSL and draws secure random bytes
 * through getrandom, with both results encoded by base64Encode.
 */
#include <openssl/sha.h>
#include <sys/random.h>

#include <cerrno>
#include <vector>

#include "base/encoding.h"

namespace tvx {

std::string sha256Base64Url(const std::string& text) {
  uint8_t digest[SHA256_DIGEST_LENGTH];
  if (SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest) == nullptr) {
    return std::string();
  }
  return base64Encode(digest, sizeof digest, true);
}

std::string randomBase64Url(uint64_t byteCount) {
  std::vector<uint8_t> buffer(static_cast<size_t>(byteCount));
  size_t filled = 0;
  while (filled < buffer.size()) {
    // getrandom may return fewer bytes than asked, so the loop advances by `got` until the buffer
    // is full. An interrupted call retries the same request, and any other error gives "".
    const ssize_t got = getrandom(buffer.data() + filled, buffer.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return std::string();
    }
    filled += static_cast<size_t>(got);
  }
  return base64Encode(buffer.data(), buffer.size(), true);
}

}  // namespace tvx
