/*
 * Protects tokens with DPAPI for the current Windows user. Both directions pass the same fixed
 * entropy and forbid any prompt, so a blob opens only for that user with that entropy.
 */
#include <windows.h>
// After windows.h, which defines the types it uses.
#include <dpapi.h>

#include "auth/token_protector.h"

namespace tvx {
namespace {

DATA_BLOB entropyBlob() {
  DATA_BLOB entropy;
  // sizeof counts the terminating NUL, hence minus one; protect and unprotect must use the same
  // length, or the blob will not open.
  entropy.cbData = sizeof kTokenProtectionEntropy - 1;  // without the NUL
  entropy.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(kTokenProtectionEntropy));
  return entropy;
}

}  // namespace

bool protectTokens(const std::string& plain, std::vector<uint8_t>& blob, unsigned long& errorCode) {
  blob.clear();
  errorCode = 0;
  DATA_BLOB in;
  in.cbData = static_cast<DWORD>(plain.size());
  in.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()));
  DATA_BLOB entropy = entropyBlob();
  DATA_BLOB out = {};
  // No CRYPTPROTECT_LOCAL_MACHINE: the blob is bound to the Windows user.
  if (!CryptProtectData(&in, L"Tervanix Sierra Bridge", &entropy, nullptr, nullptr,
                        CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    errorCode = GetLastError();
    return false;
  }
  blob.assign(out.pbData, out.pbData + out.cbData);
  // DPAPI allocates out.pbData itself; it is copied and then released with LocalFree.
  LocalFree(out.pbData);
  return true;
}

bool unprotectTokens(const std::vector<uint8_t>& blob, std::string& plain) {
  plain.clear();
  DATA_BLOB in;
  in.cbData = static_cast<DWORD>(blob.size());
  in.pbData = const_cast<BYTE*>(blob.data());
  DATA_BLOB entropy = entropyBlob();
  DATA_BLOB out = {};
  if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out)) {
    // Fails for another user's blob, for one made with other entropy or for an altered one; plain
    // stays empty.
    return false;
  }
  plain.assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
  // The plaintext is zeroed before the buffer is freed, so the tokens do not stay in freed memory.
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return true;
}

}  // namespace tvx
