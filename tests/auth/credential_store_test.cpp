/*
 * Exercises the credential store through its public calls: saveCredentials writes tokens to the
 * file at credentialFilePath, loadCredentials reads them back, and deleteCredentials removes the
 * file. Each case either saves or writes raw text, then loads and checks both the return value and
 * the error string. Load must clear that string on success and on a missing file. The file is
 * CRLF-separated JSON-like text where the email and expiry stay readable and the tokens live only
 * inside the base64 "protected" value. The helpers cut that value out and rebuild files around it
 * to probe damaged or foreign input.
 */
#include "auth/credential_store.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/log_queue.h"
#include "support/host_log.h"

namespace tvx {
namespace {

// The store's own file location is shared by every case: each starts and ends
// without a file.
class CredentialStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { deleteCredentials(); }
  void TearDown() override { deleteCredentials(); }

  // Puts a quote, a slash and a plus into the tokens so the round trip exercises both escaping and
  // the base64 packing.
  static AuthTokens sampleTokens() {
    AuthTokens tokens;
    tokens.accessToken = "access-\"token\"";
    tokens.idToken = "eyJ.payload.sig";
    tokens.refreshToken = "refresh/token+1";
    tokens.email = "trader@example.com";
    tokens.expiresUtc = 1700000000;
    return tokens;
  }

  static std::string fileText() {
    std::string text;
    readWholeFile(credentialFilePath(), text);
    return text;
  }

  static void writeFile(const std::string& text) {
    ASSERT_TRUE(writeWholeFile(credentialFilePath(), text));
  }

  // The value of "protected" in the file as saved.
  static std::string savedBlob() {
    const std::string text = fileText();
    const std::string key = "\"protected\": \"";
    const size_t start = text.find(key) + key.size();
    // Takes everything from just after the key's opening quote up to the next quote; base64 never
    // contains a quote, so that quote ends the value.
    return text.substr(start, text.find('"', start) - start);
  }

  // Rebuilds the saved layout around a chosen version line, expiry text and blob; an empty version
  // string leaves the file with no version member at all.
  static std::string fileWith(const std::string& version, const std::string& expires,
                              const std::string& blob) {
    return "{\r\n  " + version +
           "\r\n  \"email\": \"trader@example.com\",\r\n  \"expiresUtc\": \"" + expires +
           "\",\r\n  \"protected\": \"" + blob + "\"\r\n}";
  }
};

TEST_F(CredentialStoreTest, RoundTripsEveryField) {
  ASSERT_TRUE(saveCredentials(sampleTokens()));
  AuthTokens loaded;
  // Seeded with junk so the check below proves that a successful load clears the error.
  std::string error = "stale";
  ASSERT_TRUE(loadCredentials(loaded, error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(loaded.accessToken, "access-\"token\"");
  EXPECT_EQ(loaded.idToken, "eyJ.payload.sig");
  EXPECT_EQ(loaded.refreshToken, "refresh/token+1");
  EXPECT_EQ(loaded.email, "trader@example.com");
  EXPECT_EQ(loaded.expiresUtc, 1700000000);
}

TEST_F(CredentialStoreTest, FileLayoutIsExact) {
  AuthTokens tokens = sampleTokens();
  // A quote and a backslash in the email show that the readable email is backslash-escaped on save
  // and unescaped on load.
  tokens.email = "a\"b\\c@example.com";
  ASSERT_TRUE(saveCredentials(tokens));
  const std::string blob = savedBlob();
  // The expiry of 1700000000 seconds is written as ISO-8601 UTC text, not as a number.
  EXPECT_EQ(fileText(),
            "{\r\n  \"version\": 1,\r\n  \"email\": \"a\\\"b\\\\c@example.com\",\r\n"
            "  \"expiresUtc\": \"2023-11-14T22:13:20Z\",\r\n  \"protected\": \"" +
                blob + "\"\r\n}");
  // Standard base64 with padding; nothing of the tokens shows.
  EXPECT_EQ(blob.size() % 4, 0u);
  EXPECT_EQ(
      blob.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
      std::string::npos);
  EXPECT_EQ(fileText().find("refresh/token"), std::string::npos);
  AuthTokens loaded;
  std::string error;
  ASSERT_TRUE(loadCredentials(loaded, error));
  EXPECT_EQ(loaded.email, "a\"b\\c@example.com");
}

TEST_F(CredentialStoreTest, EmptyEmailAndRefreshTokenStillMakeAUsableFile) {
  AuthTokens tokens;
  tokens.accessToken = "only-access";
  tokens.expiresUtc = 1700000000;
  ASSERT_TRUE(saveCredentials(tokens));
  // An empty email is still written as an empty string member rather than dropped.
  EXPECT_NE(fileText().find("\"email\": \"\",\r\n"), std::string::npos);
  AuthTokens loaded;
  std::string error;
  ASSERT_TRUE(loadCredentials(loaded, error));
  EXPECT_EQ(loaded.accessToken, "only-access");
  EXPECT_EQ(loaded.refreshToken, "");
  EXPECT_EQ(loaded.email, "");
}

// A refresh token alone is enough to load, and its expiry comes back as 0; an id token alone is
// refused silently, with false, an empty error and the caller's struct left as it was.
TEST_F(CredentialStoreTest, RefreshTokenAloneIsUsableAndNeitherIsNot) {
  AuthTokens tokens;
  tokens.refreshToken = "r";
  ASSERT_TRUE(saveCredentials(tokens));
  AuthTokens loaded;
  std::string error;
  EXPECT_TRUE(loadCredentials(loaded, error));
  EXPECT_EQ(loaded.expiresUtc, 0);

  tokens.refreshToken.clear();
  tokens.idToken = "id-only";
  ASSERT_TRUE(saveCredentials(tokens));
  loaded = AuthTokens();
  // Preset so the check below shows that a refused load writes nothing into its output.
  loaded.accessToken = "untouched";
  EXPECT_FALSE(loadCredentials(loaded, error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(loaded.accessToken, "untouched");
}

TEST_F(CredentialStoreTest, ReadsFilesItDidNotWriteAndRefusesDamagedOnes) {
  ASSERT_TRUE(saveCredentials(sampleTokens()));
  const std::string blob = savedBlob();
  std::string altered = blob;
  // Swaps the middle character between 'A' and 'B', so the text stays valid base64 of the same
  // length and only decryption can notice; for a 100-character blob that is index 50.
  altered[blob.size() / 2] = altered[blob.size() / 2] == 'A' ? 'B' : 'A';
  const std::string unsupported = "unsupported auth store version";
  const std::string undecryptable =
      "stored credentials could not be decrypted; please sign in again";
  // A quoted version is accepted, and so is an unparsable expiry, which loads as 0. A missing,
  // non-numeric or other version gives the version error, while any fault in the blob gives the
  // decryption error.
  const struct {
    const char* name;
    std::string text;
    bool ok;
    std::string error;
    int64_t expires;
  } cases[] = {
      {"as saved", fileWith("\"version\": 1,", "2023-11-14T22:13:20Z", blob), true, "", 1700000000},
      {"version as text", fileWith("\"version\": \"1\",", "2023-11-14T22:13:20Z", blob), true, "",
       1700000000},
      {"expiry not a date", fileWith("\"version\": 1,", "soon", blob), true, "", 0},
      {"version 2", fileWith("\"version\": 2,", "2023-11-14T22:13:20Z", blob), false, unsupported,
       0},
      {"no version", fileWith("", "2023-11-14T22:13:20Z", blob), false, unsupported, 0},
      {"version not a number", fileWith("\"version\": x1,", "2023-11-14T22:13:20Z", blob), false,
       unsupported, 0},
      {"blob not base64", fileWith("\"version\": 1,", "2023-11-14T22:13:20Z", "AAAA*AAA"), false,
       undecryptable, 0},
      {"no blob", fileWith("\"version\": 1,", "2023-11-14T22:13:20Z", ""), false, undecryptable, 0},
      {"blob cut short", fileWith("\"version\": 1,", "2023-11-14T22:13:20Z", blob.substr(0, 24)),
       false, undecryptable, 0},
      {"blob altered", fileWith("\"version\": 1,", "2023-11-14T22:13:20Z", altered), false,
       undecryptable, 0},
      {"truncated file", fileWith("\"version\": 1,", "2023-11-14T22:13:20Z", blob).substr(0, 8),
       false, unsupported, 0},
  };
  // The truncated file keeps only its first 8 characters, ending inside the word version, so it
  // fails as an unsupported version; the 24-character blob cut is a multiple of 4 and still
  // decodes, failing only at decryption.
  for (const auto& c : cases) {
    writeFile(c.text);
    AuthTokens loaded;
    std::string error = "stale";
    EXPECT_EQ(loadCredentials(loaded, error), c.ok) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    if (c.ok) {
      EXPECT_EQ(loaded.expiresUtc, c.expires) << c.name;
      EXPECT_EQ(loaded.refreshToken, "refresh/token+1") << c.name;
    }
  }
}

// A missing file and an empty one both load as false with an empty error: not signed in, rather
// than damaged.
TEST_F(CredentialStoreTest, MissingOrEmptyFileIsNoError) {
  AuthTokens loaded;
  std::string error = "stale";
  EXPECT_FALSE(loadCredentials(loaded, error));
  EXPECT_EQ(error, "");
  writeFile("");
  EXPECT_FALSE(loadCredentials(loaded, error));
  EXPECT_EQ(error, "");
}

TEST_F(CredentialStoreTest, DeleteRemovesTheFileAndToleratesNone) {
  ASSERT_TRUE(saveCredentials(sampleTokens()));
  deleteCredentials();
  std::string text;
  // Reading fails once the file is gone; the second delete then runs with no file present.
  EXPECT_FALSE(readWholeFile(credentialFilePath(), text));
  deleteCredentials();
}

}  // namespace
}  // namespace tvx
