#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tvx {

// Mixed into every protection so that only this module's own blobs open: DPAPI's
// optional entropy on Windows, the cipher's additional data elsewhere.
inline constexpr char kTokenProtectionEntropy[] = "Rodirizudiv.VazerOvovuzi.v1";

// Encrypts `plain` so that only the current user (on this machine) can open it:
// DPAPI on Windows; on POSIX AES-256-GCM under a random key kept in a file of
// its own (mode 0600, in the user's data folder, apart from the credential
// file). A key file that is a link, another user's, or open to others is never
// used: it opens no blob, and the next protection replaces it with a new key.
// A data folder of another user's is refused. False with the platform's error
// code when nothing could be made.
bool protectTokens(const std::string& plain, std::vector<uint8_t>& blob, unsigned long& errorCode);

// Opens a blob made by protectTokens. False for any blob that is not this
// user's, was made with other entropy or has been altered.
bool unprotectTokens(const std::vector<uint8_t>& blob, std::string& plain);

}  // namespace tvx
