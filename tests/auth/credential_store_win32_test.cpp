/*
 * Checks on Windows that the protected value is a DPAPI blob. The first case opens the saved blob
 * with CryptUnprotectData and the same entropy to see the token JSON and description inside.
 * Another plants a blob sealed with other entropy to check the load error. A third blocks the
 * temporary file a save writes to, checking that a failed save leaves the previous file in place
 * and logs one shown line. The helpers decode the base64 value back to raw bytes and wrap strings
 * as DATA_BLOB views.
 */
#include <windows.h>
// After windows.h, which defines the types it uses.
#include <dpapi.h>

#include <gtest/gtest.h>

#include <vector>

#include "auth/credential_store.h"
#include "base/encoding.h"
#include "base/files.h"
#include "base/text.h"
#include "support/host_log.h"

namespace tvx {
namespace {

class CredentialStoreWin32Test : public ::testing::Test {
 protected:
  void SetUp() override { deleteCredentials(); }
  void TearDown() override { deleteCredentials(); }

  static AuthTokens tokens(const std::string& access) {
    AuthTokens t;
    t.accessToken = access;
    t.refreshToken = "refresh";
    t.email = "trader@example.com";
    t.expiresUtc = 1700000000;
    return t;
  }

  static std::vector<uint8_t> savedBlob() {
    std::string text;
    readWholeFile(credentialFilePath(), text);
    const std::string key = "\"protected\": \"";
    const size_t start = text.find(key) + key.size();
    std::vector<uint8_t> blob;
    base64Decode(text.substr(start, text.find('"', start) - start), blob);
    return blob;
  }
};

// Points the blob at the string's own buffer without copying, so the string must outlive the blob;
// the const_cast only satisfies the API's non-const pointer type.
DATA_BLOB blobOf(const std::string& bytes) {
  DATA_BLOB blob;
  blob.cbData = static_cast<DWORD>(bytes.size());
  blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
  return blob;
}

TEST_F(CredentialStoreWin32Test, BlobIsDpapiWithTheModulesEntropyAndDescription) {
  ASSERT_TRUE(saveCredentials(tokens("a1")));
  std::vector<uint8_t> saved = savedBlob();
  DATA_BLOB in;
  in.cbData = static_cast<DWORD>(saved.size());
  in.pbData = saved.data();
  // Must match, byte for byte, the entropy the store passes when it protects, or
  // CryptUnprotectData fails.
  const std::string entropyText = "Rodirizudiv.VazerOvovuzi.v1";
  DATA_BLOB entropy = blobOf(entropyText);
  DATA_BLOB out = {};
  LPWSTR description = nullptr;
  ASSERT_TRUE(CryptUnprotectData(&in, &description, &entropy, nullptr, nullptr,
                                 CRYPTPROTECT_UI_FORBIDDEN, &out));
  // The sealed text holds only the three tokens as compact JSON in this order, with an empty id
  // token kept; the email and expiry live only in the outer file.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.pbData), out.cbData),
            "{\"access_token\":\"a1\",\"id_token\":\"\",\"refresh_token\":\"refresh\"}");
  ASSERT_NE(description, nullptr);
  EXPECT_EQ(std::wstring(description), L"Tervanix Sierra Bridge");
  // DPAPI allocates the description and the output with LocalAlloc, so both are released with
  // LocalFree.
  LocalFree(description);
  LocalFree(out.pbData);
  // Without the entropy the blob does not open.
  DATA_BLOB plain = {};
  EXPECT_FALSE(CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr,
                                  CRYPTPROTECT_UI_FORBIDDEN, &plain));
}

TEST_F(CredentialStoreWin32Test, BlobWithOtherEntropyGivesTheDecryptionMessage) {
  const std::string plain = "{\"access_token\":\"a\",\"id_token\":\"\",\"refresh_token\":\"r\"}";
  DATA_BLOB in = blobOf(plain);
  // Differs from the store's entropy only in its last character, and that alone makes decryption
  // fail.
  const std::string otherEntropy = "Rodirizudiv.VazerOvovuzi.v2";
  DATA_BLOB entropy = blobOf(otherEntropy);
  DATA_BLOB out = {};
  // Seals with the store's description so that the entropy is the only difference.
  ASSERT_TRUE(CryptProtectData(&in, L"Tervanix Sierra Bridge", &entropy, nullptr, nullptr,
                               CRYPTPROTECT_UI_FORBIDDEN, &out));
  const std::string blob = base64Encode(out.pbData, out.cbData, false);
  LocalFree(out.pbData);
  ASSERT_TRUE(writeWholeFile(credentialFilePath(),
                             "{\r\n  \"version\": 1,\r\n  \"email\": \"\",\r\n  \"expiresUtc\": "
                             "\"2023-11-14T22:13:20Z\",\r\n  \"protected\": \"" +
                                 blob + "\"\r\n}"));
  AuthTokens loaded;
  std::string error;
  EXPECT_FALSE(loadCredentials(loaded, error));
  // A blob that decodes but does not decrypt gives the same sign-in-again message as a damaged
  // one.
  EXPECT_EQ(error, "stored credentials could not be decrypted; please sign in again");
}

TEST_F(CredentialStoreWin32Test, FailedSaveKeepsTheLastGoodFile) {
  ASSERT_TRUE(saveCredentials(tokens("good")));
  std::string good;
  ASSERT_TRUE(readWholeFile(credentialFilePath(), good));
  // A folder stands where the temporary file goes, so the write cannot happen.
  const std::string temp =
      formatString("%s.%lu.tmp", credentialFilePath().c_str(), GetCurrentProcessId());
  ASSERT_TRUE(CreateDirectoryA(temp.c_str(), nullptr));
  test::HostLog log;
  EXPECT_FALSE(saveCredentials(tokens("new")));
  // Removed before the assertions below so a failing one cannot leave the folder behind to block
  // later saves.
  RemoveDirectoryA(temp.c_str());
  log.drain();
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].text, "Tervanix Bridge: failed to write " + credentialFilePath());
  // The single line has its show flag set, not only logged.
  EXPECT_TRUE(log.lines[0].show);
  std::string after;
  ASSERT_TRUE(readWholeFile(credentialFilePath(), after));
  // The earlier file is byte-identical, so the failed save never touched it.
  EXPECT_EQ(after, good);
  AuthTokens loaded;
  std::string error;
  ASSERT_TRUE(loadCredentials(loaded, error));
  EXPECT_EQ(loaded.accessToken, "good");
}

}  // namespace
}  // namespace tvx
