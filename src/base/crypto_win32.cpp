/*
 * Provides the Windows versions of the SHA-256 and random-token functions. Each call acquires its
 * own throwaway CryptoAPI context and releases it before returning, so no state is shared between
 * calls. Random bytes come from CryptGenRandom, with RtlGenRandom as the second source. Results
 * are URL-safe base64, or "" on failure.
 */
#include <windows.h>
// After windows.h, which defines the types it uses.
#include <wincrypt.h>

#include <vector>

#include "base/encoding.h"

// RtlGenRandom: ADVAPI32's export SystemFunction036, declared here because the
// SDK headers only declare it under a name the linker does not know.
extern "C" BOOLEAN NTAPI SystemFunction036(PVOID buffer, ULONG length);

namespace tvx {
namespace {

// Fills the whole buffer in one CryptGenRandom call. The context is released whether or not
// generation succeeded, and its result is returned.
bool cryptoApiRandom(std::vector<uint8_t>& buffer) {
  HCRYPTPROV provider = 0;
  if (!CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
    return false;
  }
  const bool ok = CryptGenRandom(provider, static_cast<DWORD>(buffer.size()), buffer.data());
  CryptReleaseContext(provider, 0);
  return ok;
}

}  // namespace

std::string sha256Base64Url(const std::string& text) {
  HCRYPTPROV provider = 0;
  // SHA-256 needs the RSA-and-AES provider type; the context holds no keys.
  if (!CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) {
    return std::string();
  }
  HCRYPTHASH hash = 0;
  BYTE digest[32];
  DWORD digestLength = sizeof digest;
  // The && chain stops at the first failed step, so a later call never runs on an unfinished hash.
  // The digest must also come back exactly 32 bytes long.
  const bool hashed = CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash) &&
                      CryptHashData(hash, reinterpret_cast<const BYTE*>(text.data()),
                                    static_cast<DWORD>(text.size()), 0) &&
                      CryptGetHashParam(hash, HP_HASHVAL, digest, &digestLength, 0) &&
                      digestLength == 32;
  // `hash` stays 0 when CryptCreateHash failed, so only a created hash is destroyed.
  if (hash != 0)
    CryptDestroyHash(hash);
  CryptReleaseContext(provider, 0);
  if (!hashed)
    return std::string();
  return base64Encode(digest, sizeof digest, true);
}

std::string randomBase64Url(uint64_t byteCount) {
  std::vector<uint8_t> buffer(static_cast<size_t>(byteCount));
  // An empty buffer skips both sources and encodes to "". Otherwise RtlGenRandom is asked only
  // when CryptoAPI fails, and "" comes back only when both fail.
  if (!buffer.empty() && !cryptoApiRandom(buffer) &&
      !SystemFunction036(buffer.data(), static_cast<ULONG>(buffer.size()))) {
    return std::string();
  }
  return base64Encode(buffer.data(), buffer.size(), true);
}

}  // namespace tvx
